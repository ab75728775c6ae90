#pragma once
// The one record a DarureTableView shares with its Lua function: the table view fills in the
// question's arguments, the script reads them and writes its answer back.
#include <climits>

#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"

namespace engine {
class TableView;
class TableViewCell;
} // namespace engine

// Event numbers passed to the table view's Lua function.
enum DarureTableViewLuaDelegateType {
    DarureTableViewLuaDelegateTypeTableCellTouched = 0,
    DarureTableViewLuaDelegateTypeCellSizeForTable = 1,
    DarureTableViewLuaDelegateTypeTableCellAtIndex = 2,
    DarureTableViewLuaDelegateTypeNumberOfCellsInTableView = 3,
    DarureTableViewLuaDelegateTypeTableCellSelected = 4,
};

// Ownership: the table view is a weak reference (the table view owns the record); the cell is
// retained while it is the record's.
class DarureTableViewLuaDelegateObject : public engine::Ref {
public:
    static DarureTableViewLuaDelegateObject* create(engine::TableView* table, engine::TableViewCell* cell,
                                                    unsigned index);
    ~DarureTableViewLuaDelegateObject() override;
    virtual bool init() { return true; }

    // Null once the table view is gone.
    engine::TableView* getTableView() const;
    void setTableView(engine::TableView* t);
    engine::TableViewCell* getTableViewCell() const { return cell_; }
    // Kept alive while it is the record's cell, so a script's fresh cell survives until the
    // table view takes it.
    void setTableViewCell(engine::TableViewCell* cell);
    unsigned getIndex() const { return index_; }
    void setIndex(unsigned i) { index_ = i; }
    unsigned getNumberOfCells() const { return numberOfCells_; }
    void setNumberOfCells(unsigned n) { numberOfCells_ = n; }
    const engine::Size& getTableViewCellSize() const { return cellSize_; }
    void setTableViewCellSize(const engine::Size& s) { cellSize_ = s; }
    bool getTableViewCellSelected() const { return cellSelected_; }
    void setTableViewCellSelected(bool b) { cellSelected_ = b; }

protected:
    DarureTableViewLuaDelegateObject() = default;
    engine::WeakRef<engine::TableView> tableView_;
    engine::TableViewCell* cell_ = nullptr;
    unsigned index_ = UINT_MAX;
    engine::Size cellSize_;
    unsigned numberOfCells_ = 0;
    bool cellSelected_ = false;
};
