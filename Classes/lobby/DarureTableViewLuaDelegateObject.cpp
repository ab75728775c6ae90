/*
 * Keeps the record's two references under different rules: the cell is counted through safeAssign
 * and safeRelease, while the table view is held weakly, so that the view and its record do not
 * keep each other alive.
 */
#include "lobby/DarureTableViewLuaDelegateObject.h"

#include "engine/widgets/TableView.h"

using namespace engine;

DarureTableViewLuaDelegateObject* DarureTableViewLuaDelegateObject::create(TableView* table, TableViewCell* cell,
                                                                           unsigned index) {
    auto* r = new DarureTableViewLuaDelegateObject();
    if (!r->init()) {
        delete r;
        return nullptr;
    }
    r->tableView_ = table;
    // Goes through the setter so that the cell is retained, which balances the destructor's
    // release.
    r->setTableViewCell(cell);
    r->index_ = index;
    r->autorelease();
    return r;
}

DarureTableViewLuaDelegateObject::~DarureTableViewLuaDelegateObject() { safeRelease(cell_); }

void DarureTableViewLuaDelegateObject::setTableViewCell(TableViewCell* cell) { safeAssign(cell_, cell); }

TableView* DarureTableViewLuaDelegateObject::getTableView() const { return tableView_.get(); }

void DarureTableViewLuaDelegateObject::setTableView(TableView* t) { tableView_ = t; }
