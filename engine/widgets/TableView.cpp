/*
 * Shows a long list with cell nodes only for the rows that overlap the viewport. The data source's
 * row size and count are cached and set the container's size; from then on a row's place is plain
 * arithmetic on its index. Each scroll report runs a layout pass, which moves cells that left the
 * view to the reuse queue and asks the source for rows that came in. The touch handlers hold one
 * cell from finger down until it moves off, lifts or is cancelled, and turn that into selection
 * and tap reports.
 */
#include "engine/widgets/TableView.h"

#include <algorithm>
#include <cmath>

#include "engine/base/Containers.h"
#include "engine/touch/Touch.h"

namespace engine {

TableViewCell* TableViewCell::create() {
    auto* c = new TableViewCell();
    c->init();
    c->autorelease();
    return c;
}

TableView* TableView::create(TableViewDataSource* dataSource, const Size& viewSize, Node* container) {
    auto* t = new TableView();
    if (!t->initWithViewSize(viewSize, container)) {
        delete t;
        return nullptr;
    }
    t->autorelease();
    t->setDataSource(dataSource);
    // Needs the source set first: without one the table would size itself for zero rows.
    t->updateContentSize();
    return t;
}

bool TableView::initWithViewSize(const Size& viewSize, Node* container) {
    if (!ScrollView::initWithViewSize(viewSize, container)) return false;
    queue_ = Array::create();
    queue_->retain();
    direction_ = kScrollViewDirectionVertical;
    // A list keeps sliding after a flick, losing 5% of its speed a frame.
    deaccelRate_ = 0.95f;
    return true;
}

// Only the scrolling axis is tested against the limits. In a vertical list as wide as its view, x
// can rest on its limit all the time, and testing it would end a fling at once.
bool TableView::decelerationDone(const Point& pos, const Point& lower, const Point& upper) const {
    if (std::fabs(scrollDistance_.x) <= deaccelDist_ && std::fabs(scrollDistance_.y) <= deaccelDist_) return true;
    if (direction_ == kScrollViewDirectionHorizontal) return pos.x == upper.x || pos.x == lower.x;
    return pos.y == upper.y || pos.y == lower.y;
}

TableView::~TableView() {
    // The touched cell is usually in the used list too; each holds its own reference, so both are
    // released.
    safeRelease(touchedCell_);
    for (TableViewCell* c : used_) c->release();
    used_.clear();
    safeRelease(queue_);
}

size_t TableView::getQueuedCellCount() const { return queue_ ? queue_->count() : 0; }

void TableView::setVerticalFillOrder(TableViewVerticalFillOrder order) {
    if (fillOrder_ == order) return;
    fillOrder_ = order;
    if (!used_.empty()) reloadData();
}

void TableView::reloadData() {
    forgetTouchedCell(true);
    // A copy, because recycle() erases from the used list while this loop runs.
    std::vector<TableViewCell*> old = used_;
    for (TableViewCell* c : old) recycle(c);
    updateContentSize();
}

void TableView::updateContentSize() {
    cellSize_ = dataSource_ ? dataSource_->cellSizeForTable(this) : Size();
    cellCount_ = dataSource_ ? dataSource_->numberOfCellsInTableView(this) : 0;
    // The content covers at least the view, so its limits never cross.
    Size size;
    // Three rows of 40 in a view 300 high give a content height of 300, not 120. The products are
    // taken in double so that a large count loses precision only in the final rounding to float.
    if (direction_ == kScrollViewDirectionHorizontal)
        size = Size(std::max(static_cast<float>(cellCount_ * static_cast<double>(cellSize_.width)), viewSize_.width),
                    std::max(cellSize_.height, viewSize_.height));
    else
        size = Size(std::max(cellSize_.width, viewSize_.width),
                    std::max(static_cast<float>(cellCount_ * static_cast<double>(cellSize_.height)), viewSize_.height));
    setContentSize(size);
    Point start(0, 0);
    if (direction_ != kScrollViewDirectionHorizontal && fillOrder_ == kTableViewFillTopDown)
        start.y = minContainerOffset().y;
    setContentOffset(start, false);
}

Point TableView::offsetFromIndex(unsigned idx) const {
    if (direction_ == kScrollViewDirectionHorizontal)
        return Point(static_cast<float>(idx * static_cast<double>(cellSize_.width)), 0);
    // y grows upwards and a cell is placed by its lower edge, hence idx + 1: in content 500 high
    // with rows of 50, row 0 sits at 450 and row 9 at 0.
    if (fillOrder_ == kTableViewFillTopDown) {
        const double top = container_ ? container_->Node::getContentSize().height : 0;
        return Point(0, static_cast<float>(top - (idx + 1.0) * cellSize_.height));
    }
    return Point(0, static_cast<float>(idx * static_cast<double>(cellSize_.height)));
}

// Inverse of offsetFromIndex. Top-down, content 500 high, rows of 50: y = 460 is 40 below the top,
// so row 0; y = 450 is already row 1. The space a short list leaves unfilled gives -1.
long TableView::indexFromPoint(const Point& p) const {
    const bool horizontal = direction_ == kScrollViewDirectionHorizontal;
    const double extent = horizontal ? cellSize_.width : cellSize_.height;
    if (cellCount_ == 0 || !(extent > 0)) return -1;
    double pos;
    if (horizontal)
        pos = p.x;
    else if (fillOrder_ == kTableViewFillTopDown)
        pos = container_->Node::getContentSize().height - static_cast<double>(p.y);
    else
        pos = p.y;
    const double idx = std::floor(pos / extent);
    if (idx < 0 || idx >= cellCount_) return -1;
    return static_cast<long>(idx);
}

TableViewCell* TableView::cellAtIndex(unsigned idx) const {
    for (TableViewCell* c : used_)
        if (c->getIdx() == idx) return c;
    return nullptr;
}

// The used list's reference is dropped last, so the cell outlives its removal from the container.
// The touched cell is reported before reset(), while the delegate can still read its row.
void TableView::recycle(TableViewCell* cell) {
    auto it = std::find(used_.begin(), used_.end(), cell);
    if (it == used_.end()) return;
    used_.erase(it);
    if (cell == touchedCell_) forgetTouchedCell(true);
    queue_->addObject(cell);
    if (cell->getParent()) cell->getParent()->removeChild(cell, true);
    cell->reset();
    cell->release(); // the used list's reference
}

TableViewCell* TableView::dequeueCell() {
    if (!queue_ || queue_->count() == 0) return nullptr;
    auto* cell = static_cast<TableViewCell*>(queue_->objectAtIndex(0));
    // The queue may hold the last reference, so the cell is retained before it is taken out.
    cell->retain();
    queue_->removeObjectAtIndex(0);
    cell->autorelease();
    return cell;
}

void TableView::updateCellAtIndex(unsigned idx) {
    if (!dataSource_ || !container_ || idx >= cellCount_) return;
    // Recycling first puts the old cell in the queue, where the source can dequeue it for this
    // same row.
    if (TableViewCell* old = cellAtIndex(idx)) recycle(old);
    TableViewCell* cell = dataSource_->tableCellAtIndex(this, idx);
    if (!cell) cell = TableViewCell::create();
    // Taken before the cell leaves the used list, the queue or another parent, any of which may
    // hold its last reference.
    cell->retain(); // becomes the used list's reference
    // The source may hand back a cell that still shows another row, or one left in the queue.
    auto it = std::find(used_.begin(), used_.end(), cell);
    if (it != used_.end()) {
        used_.erase(it);
        cell->release();
    }
    queue_->removeObject(cell);
    if (cell->getParent() != container_) {
        if (cell->getParent()) cell->getParent()->removeChild(cell, false);
        container_->addChild(cell);
    }
    cell->setIdx(idx);
    cell->setPosition(offsetFromIndex(idx));
    used_.push_back(cell);
}

void TableView::layoutVisibleCells() {
    if (inLayout_ || !container_) return;
    // The source and delegate are called during the pass and may scroll the table; a nested pass
    // would change the used list under this one.
    inLayout_ = true;
    const bool horizontal = direction_ == kScrollViewDirectionHorizontal;
    const double extent = horizontal ? cellSize_.width : cellSize_.height;
    // An empty range: with no source, rows or extent, every used cell lies beyond -1 and is
    // recycled.
    long long first = 0, last = -1;
    if (dataSource_ && cellCount_ > 0 && extent > 0) {
        const Point offset = getContentOffset();
        const double zoom = getZoomScale() > 0 ? getZoomScale() : 1.0;
        double lo, hi;
        if (horizontal) {
            lo = -offset.x / zoom;
            hi = lo + viewSize_.width / zoom;
        } else {
            lo = -offset.y / zoom;
            hi = lo + viewSize_.height / zoom;
        }
        // Top-down, content 500, view 300, rows of 50, offset y -180: lo = 180 and hi = 480, so a
        // = floor(20 / 50) = 0 and b = ceil(320 / 50) - 1 = 6. A row that merely touches an edge
        // is left out.
        double a, b; // rows whose span overlaps (lo, hi)
        if (!horizontal && fillOrder_ == kTableViewFillTopDown) {
            const double top = container_->Node::getContentSize().height;
            a = std::floor((top - hi) / extent);
            b = std::ceil((top - lo) / extent) - 1;
        } else {
            a = std::floor(lo / extent);
            b = std::ceil(hi / extent) - 1;
        }
        // Content pulled past its end gives rows below 0 or beyond the count.
        a = std::max(a, 0.0);
        b = std::min(b, static_cast<double>(cellCount_) - 1);
        if (a <= b) {
            first = static_cast<long long>(a);
            last = static_cast<long long>(b);
        }
    }
    std::vector<TableViewCell*> old = used_;
    // Recycling comes before filling, so cells leaving the view can serve the rows entering it in
    // the same pass.
    for (TableViewCell* c : old)
        if (static_cast<long long>(c->getIdx()) < first || static_cast<long long>(c->getIdx()) > last) recycle(c);
    for (long long i = first; i <= last; ++i)
        if (!cellAtIndex(static_cast<unsigned>(i))) updateCellAtIndex(static_cast<unsigned>(i));
    inLayout_ = false;
}

void TableView::scrollViewDidScroll() {
    // Laid out first, so the delegate finds cells for the new offset.
    layoutVisibleCells();
    if (delegate_) delegate_->scrollViewDidScroll(this);
}

void TableView::scrollViewDidZoom() {
    if (delegate_) delegate_->scrollViewDidZoom(this);
}

void TableView::forgetTouchedCell(bool report) {
    TableViewCell* cell = touchedCell_;
    if (!cell) return;
    // Cleared before the report, so a reload from the delegate's callback finds nothing to forget
    // and the reference is released once.
    touchedCell_ = nullptr;
    if (report && delegate_) delegate_->tableCellSelected(this, cell, false);
    cell->release();
}

bool TableView::ccTouchBegan(Touch* touch, Event* event) {
    if (!ScrollView::ccTouchBegan(touch, event)) return false;
    if (getClaimedTouchCount() == 1) {
        const long idx = indexFromPoint(container_->convertTouchToNodeSpace(touch));
        if (TableViewCell* cell = idx >= 0 ? cellAtIndex(static_cast<unsigned>(idx)) : nullptr) {
            safeAssign(touchedCell_, cell);
            if (delegate_) delegate_->tableCellSelected(this, cell, true);
        }
    } else {
        forgetTouchedCell(true); // a second finger makes it a pinch
    }
    return true;
}

void TableView::ccTouchMoved(Touch* touch, Event* event) {
    ScrollView::ccTouchMoved(touch, event);
    if (!touchedCell_) return;
    const long idx = indexFromPoint(container_->convertTouchToNodeSpace(touch));
    // A finger sliding onto another row loses the cell even if the content has not moved.
    if (touchMoved_ || idx < 0 || cellAtIndex(static_cast<unsigned>(idx)) != touchedCell_) forgetTouchedCell(true);
}

void TableView::ccTouchEnded(Touch* touch, Event* event) {
    // Read before the base class handles the end of the touch, which may change the touch list.
    const bool tap = touches_->containsObject(touch) && touches_->count() == 1 && isVisible();
    TableViewCell* cell = touchedCell_;
    // The reference moves to the local pointer, keeping the cell alive through both reports
    // whatever the callbacks do to the table.
    touchedCell_ = nullptr;
    ScrollView::ccTouchEnded(touch, event);
    if (!cell) return;
    if (delegate_) {
        // Deselection comes before the tap, and the row is checked after it, so a reload made in
        // this callback also suppresses the tap.
        delegate_->tableCellSelected(this, cell, false);
        // A reload during the touch may have taken the cell off its row.
        if (tap && cell->getIdx() != UINT_MAX && std::find(used_.begin(), used_.end(), cell) != used_.end())
            delegate_->tableCellTouched(this, cell, cell->getIdx());
    }
    cell->release();
}

void TableView::ccTouchCancelled(Touch* touch, Event* event) {
    ScrollView::ccTouchCancelled(touch, event);
    forgetTouchedCell(true);
}

} // namespace engine
