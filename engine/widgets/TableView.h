#pragma once
// A scrolling list of equally sized, reusable cells. The data source answers the size, the count
// and the cell for an index; the delegate hears touched cells (with their index) and a cell's
// selection state while a finger rests on it. Cells scrolled out of view wait in a reuse queue.
#include <climits>
#include <vector>

#include "engine/widgets/ScrollView.h"

namespace engine {

class TableView;

class TableViewCell : public Node {
public:
    static TableViewCell* create();
    // UINT_MAX while the cell belongs to no row.
    unsigned getIdx() const { return idx_; }
    void setIdx(unsigned idx) { idx_ = idx; }
    void reset() { idx_ = UINT_MAX; }

protected:
    TableViewCell() = default;
    unsigned idx_ = UINT_MAX;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual Size cellSizeForTable(TableView* table) = 0;
    // May return a dequeued cell, a new one, or null (the table then shows an empty cell).
    virtual TableViewCell* tableCellAtIndex(TableView* table, unsigned idx) = 0;
    virtual unsigned numberOfCellsInTableView(TableView* table) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // A tap that did not move the content ended on the cell.
    virtual void tableCellTouched(TableView* table, TableViewCell* cell, unsigned idx) {
        (void)table, (void)cell, (void)idx;
    }
    // true when a finger comes down on the cell, false when it leaves (moved, lifted, cancelled).
    virtual void tableCellSelected(TableView* table, TableViewCell* cell, bool selected) {
        (void)table, (void)cell, (void)selected;
    }
    virtual void scrollViewDidScroll(ScrollView* view) { (void)view; }
    virtual void scrollViewDidZoom(ScrollView* view) { (void)view; }
};

enum TableViewVerticalFillOrder {
    kTableViewFillTopDown = 0,
    kTableViewFillBottomUp = 1,
};

// Ownership: the data source and delegate are not retained; cells in use and the cell under a
// finger are.
class TableView : public ScrollView {
public:
    static TableView* create(TableViewDataSource* dataSource, const Size& viewSize, Node* container = nullptr);
    bool initWithViewSize(const Size& viewSize, Node* container) override;
    ~TableView() override;

    // Neither is retained.
    void setDataSource(TableViewDataSource* s) { dataSource_ = s; }
    TableViewDataSource* getDataSource() const { return dataSource_; }
    void setDelegate(TableViewDelegate* d) { delegate_ = d; }
    TableViewDelegate* getDelegate() const { return delegate_; }

    void setVerticalFillOrder(TableViewVerticalFillOrder order);
    TableViewVerticalFillOrder getVerticalFillOrder() const { return fillOrder_; }

    // Asks the data source again for size and count, recycles every cell and shows the start.
    void reloadData();
    // Sizes the container from the data source and scrolls to the start.
    void updateContentSize();
    // The cell showing a row, or null when the row is not on screen.
    TableViewCell* cellAtIndex(unsigned idx) const;
    // Asks the data source for a row's cell again.
    void updateCellAtIndex(unsigned idx);
    // A cell from the reuse queue (autoreleased), or null when the queue is empty.
    TableViewCell* dequeueCell();

    unsigned getNumberOfCells() const { return cellCount_; }
    const Size& getCellSize() const { return cellSize_; }
    size_t getUsedCellCount() const { return used_.size(); }
    size_t getQueuedCellCount() const;

    bool ccTouchBegan(Touch* touch, Event* event) override;
    void ccTouchMoved(Touch* touch, Event* event) override;
    void ccTouchEnded(Touch* touch, Event* event) override;
    void ccTouchCancelled(Touch* touch, Event* event) override;

protected:
    TableView() = default;
    // The scroll view's script events are not raised: a table view's object delegate function,
    // where it has one, is its data source's.
    void scrollViewDidScroll() override;
    void scrollViewDidZoom() override;
    void scrollViewDidChangePage() override {}
    // A table flings along its own axis only.
    bool decelerationDone(const Point& pos, const Point& lower, const Point& upper) const override;

    Point offsetFromIndex(unsigned idx) const;
    // Row under a point in container space, or -1.
    long indexFromPoint(const Point& p) const;
    void layoutVisibleCells();
    void recycle(TableViewCell* cell);
    void forgetTouchedCell(bool report);

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    TableViewVerticalFillOrder fillOrder_ = kTableViewFillBottomUp;
    Size cellSize_;
    unsigned cellCount_ = 0;
    std::vector<TableViewCell*> used_; // children of the container, retained here too
    Array* queue_ = nullptr;
    TableViewCell* touchedCell_ = nullptr; // retained while a finger rests on it
    bool inLayout_ = false;
};

} // namespace engine
