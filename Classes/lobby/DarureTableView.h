#pragma once
// An engine table view whose data source and delegate are one Lua function: every question
// and report becomes a call of the function with an event number and the shared record.
#include "engine/widgets/TableView.h"
#include "lobby/DarureTableViewLuaDelegateObject.h"

// Ownership: the record is retained; the table view stays alive through each question it asks
// its function, whatever the function removes.
class DarureTableView : public engine::TableView,
                        public engine::TableViewDataSource,
                        public engine::TableViewDelegate {
public:
    // Null when the handler is 0 or less or the set-up fails. The function already hears the
    // size and count questions (and the cells on screen) before create returns.
    static DarureTableView* create(int handler, const engine::Size& viewSize);
    static DarureTableView* create(int handler, const engine::Size& viewSize, int tag);
    ~DarureTableView() override;
    bool initWithViewSize(const engine::Size& viewSize, engine::Node* container) override;

    DarureTableViewLuaDelegateObject* getDelegateObject() const { return record_; }

    engine::Size cellSizeForTable(engine::TableView* table) override;
    engine::TableViewCell* tableCellAtIndex(engine::TableView* table, unsigned idx) override;
    unsigned numberOfCellsInTableView(engine::TableView* table) override;
    void tableCellTouched(engine::TableView* table, engine::TableViewCell* cell, unsigned idx) override;
    void tableCellSelected(engine::TableView* table, engine::TableViewCell* cell, bool selected) override;

protected:
    DarureTableView() = default;
    static DarureTableView* build(int handler, const engine::Size& viewSize, bool withTag, int tag);
    void callScript(int event);
    DarureTableViewLuaDelegateObject* record_ = nullptr; // retained
};
