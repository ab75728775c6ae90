/*
 * Turns the table view's data source and delegate calls into calls of one script function.
 * Arguments go into the shared record first, then the event is raised, and for a question the
 * answer is read back from the same record. The record persists between calls, so a size or count
 * the script does not set again keeps its earlier value.
 */
#include "lobby/DarureTableView.h"

#include "engine/script/ScriptEngine.h"

using namespace engine;

DarureTableView* DarureTableView::create(int handler, const Size& viewSize) {
    return build(handler, viewSize, false, 0);
}

DarureTableView* DarureTableView::create(int handler, const Size& viewSize, int tag) {
    return build(handler, viewSize, true, tag);
}

DarureTableView* DarureTableView::build(int handler, const Size& viewSize, bool withTag, int tag) {
    auto* t = new DarureTableView();
    // Either failure deletes the view directly, which is right only because autorelease() has not
    // been called yet.
    if (!t->initWithViewSize(viewSize, nullptr) || handler <= 0) {
        delete t;
        // The glue made the handler for us; nobody else will release it.
        if (handler > 0)
            if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptHandler(handler);
        return nullptr;
    }
    if (withTag) t->setTag(tag);
    t->autorelease();
    t->setDataSource(t);
    t->setDelegate(t);
    t->setVerticalFillOrder(kTableViewFillTopDown);
    // Must come before reloadData(), whose questions would otherwise have no function to go to.
    t->registerScriptDelegateHandler(handler);
    t->reloadData();
    return t;
}

DarureTableView::~DarureTableView() { safeRelease(record_); }

bool DarureTableView::initWithViewSize(const Size& viewSize, Node* container) {
    // A repeated init keeps the existing record. create() returns it autoreleased, so the retain
    // below is what holds it until the destructor.
    if (!record_) {
        record_ = DarureTableViewLuaDelegateObject::create(this, nullptr, UINT_MAX);
        if (!record_) return false;
        record_->retain();
    }
    return TableView::initWithViewSize(viewSize, container);
}

void DarureTableView::callScript(int event) {
    raiseScriptEvent(event, record_, "DarureTableViewLuaDelegateObject");
}

// Each answer reads the record after the script ran: the table view lives to the end of the
// question, whatever the script removed.
Size DarureTableView::cellSizeForTable(TableView*) {
    PinScope pin(this);
    callScript(DarureTableViewLuaDelegateTypeCellSizeForTable);
    return record_->getTableViewCellSize();
}

TableViewCell* DarureTableView::tableCellAtIndex(TableView* table, unsigned idx) {
    PinScope pin(this);
    record_->setIndex(idx);
    // Offers the script a reusable cell if the table has one. Otherwise null is stored, so the
    // cell of an earlier event cannot be returned as this row's answer.
    record_->setTableViewCell(table ? table->dequeueCell() : nullptr);
    callScript(DarureTableViewLuaDelegateTypeTableCellAtIndex);
    // Null when the script left no cell; the table view then shows an empty one.
    return record_->getTableViewCell();
}

unsigned DarureTableView::numberOfCellsInTableView(TableView*) {
    PinScope pin(this);
    callScript(DarureTableViewLuaDelegateTypeNumberOfCellsInTableView);
    return record_->getNumberOfCells();
}

void DarureTableView::tableCellTouched(TableView*, TableViewCell* cell, unsigned idx) {
    // A report, not a question: cell and index go in, and nothing is read back.
    record_->setTableViewCell(cell);
    record_->setIndex(idx);
    callScript(DarureTableViewLuaDelegateTypeTableCellTouched);
}

void DarureTableView::tableCellSelected(TableView*, TableViewCell* cell, bool selected) {
    record_->setTableViewCell(cell);
    record_->setTableViewCellSelected(selected);
    callScript(DarureTableViewLuaDelegateTypeTableCellSelected);
}
