/*
 * Keeps a tree of nodes and passes entering, exiting, cleaning up and drawing down through it. The
 * child list is sorted lazily: adding and reordering set a flag, and the next read through
 * getChildren or visit sorts. Jobs and actions live in the director's scheduler and action manager
 * with the node as their target. They start paused on a node that isn't running, onEnter resumes
 * them, onExit pauses them, and cleanup drops them. Geometry setters just store values, so
 * matrices are built from the current fields whenever they are asked for.
 */
#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>

#include "engine/actions/ActionManager.h"
#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/touch/Touch.h"

namespace engine {

namespace {
// One counter serves all nodes, so arrival numbers can be compared between siblings whichever call
// handed them out.
unsigned gOrderOfArrival = 1;
constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
} // namespace

Node* Node::create() {
    auto* n = new Node();
    n->init();
    n->autorelease();
    return n;
}

Node::Node() = default;

Node::~Node() {
    // Asks for an existing director, so a node destroyed when there is none skips this step. The
    // jobs hold a raw pointer to this node and must not outlast it.
    if (Director* d = Director::getInstanceIfExists()) {
        d->getScheduler()->unscheduleAllForTarget(this);
        d->getActionManager()->removeAllActionsFromTarget(this);
    }
    for (Node* child : children_) {
        // Someone else may still retain the child, so its parent pointer is cleared before this
        // node's memory goes away.
        child->parent_ = nullptr;
        child->release();
    }
    children_.clear();
    safeRelease(userObject_);
}

Scheduler* Node::getScheduler() const { return Director::getInstance()->getScheduler(); }
ActionManager* Node::getActionManager() const { return Director::getInstance()->getActionManager(); }

// Stores the child and its z order but neither retains it nor sets its parent; addChild does that
// around this call. An override has to keep the dirty flag and the list in step.
void Node::insertChild(Node* child, int zOrder) {
    reorderDirty_ = true;
    children_.push_back(child);
    child->zOrder_ = zOrder;
}

void Node::addChild(Node* child, int zOrder, int tag) {
    if (!child) {
        // Mostly a creator that found nothing (its own warning names the file): say where.
        const std::string where = currentScriptLocation();
        if (!where.empty()) warnOnce("addChild nil " + where, "warning: addChild was given nil (called from " + where + ")");
        return;
    }
    // A child that already has a parent is ignored without a warning; to move it, remove it from
    // the old parent first.
    if (child->parent_) return; // a node has one parent
    // Nor may it hold itself or an ancestor: the tree would become a loop.
    for (const Node* n = this; n; n = n->parent_)
        if (n == child) return;
    // This reference belongs to the child list. It is given back on removal or in the destructor.
    child->retain();
    insertChild(child, zOrder);
    child->tag_ = tag;
    child->orderOfArrival_ = gOrderOfArrival++;
    child->parent_ = this;
    // A child joining a running node gets both enter calls at once, after its parent, tag and
    // order are set, so its onEnter can use them. Under a node that isn't running it waits for
    // this node's own onEnter.
    if (running_) {
        child->onEnter();
        child->onEnterTransitionDidFinish();
    }
}

// Const because getters call it, which is why the list and the flag are mutable. Children with (z,
// arrival) of (0, 5), (-1, 7) and (0, 6) end up as 7, 5, 6.
void Node::sortChildren() const {
    if (!reorderDirty_) return;
    std::stable_sort(children_.begin(), children_.end(), [](const Node* a, const Node* b) {
        return a->zOrder_ < b->zOrder_ || (a->zOrder_ == b->zOrder_ && a->orderOfArrival_ < b->orderOfArrival_);
    });
    reorderDirty_ = false;
}

const std::vector<Node*>& Node::getChildren() const {
    sortChildren();
    return children_;
}

// With duplicate tags the first child in drawing order wins: the lowest z, then the earliest
// arrival.
Node* Node::getChildByTag(int tag) const {
    for (Node* c : getChildren())
        if (c->tag_ == tag) return c;
    return nullptr;
}

// Null or a node that isn't a child is not found in the list, and nothing happens. Otherwise the
// order is exit, cleanup, unlink, release, so the callbacks still see the child with its parent.
void Node::removeChild(Node* child, bool cleanup) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    // Exits and clean-ups run actions' stops and scripts, which may drop this node too.
    PinScope pin(this);
    if (running_) {
        child->onExitTransitionDidStart();
        child->onExit();
    }
    // Without cleanup, a running child's jobs and actions stay registered but paused by onExit,
    // and they continue when the child is added to a running node again.
    if (cleanup) child->cleanup();
    child->parent_ = nullptr;
    // Look the child up again: onExit may have changed the list.
    it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) children_.erase(it);
    child->release();
}

void Node::removeChildByTag(int tag, bool cleanup) {
    if (Node* c = getChildByTag(tag)) removeChild(c, cleanup);
}

void Node::removeAllChildrenWithCleanup(bool cleanup) {
    PinScope pin(this);
    std::vector<Node*> old;
    // The list is emptied before any callback runs. A callback that calls removeChild for one of
    // the old children finds nothing, and a child it adds goes into the new list and stays.
    old.swap(children_);
    for (Node* child : old) {
        if (running_) {
            child->onExitTransitionDidStart();
            child->onExit();
        }
        if (cleanup) child->cleanup();
        child->parent_ = nullptr;
        child->release();
    }
}

void Node::removeFromParentAndCleanup(bool cleanup) {
    // The parent's release may destroy this node, so nothing may touch members after this call.
    if (parent_) parent_->removeChild(this, cleanup);
}

// The child gets a fresh arrival number even if z is unchanged, which moves it behind its equals
// in the list. With A and B both at z 0, reorderChild(A, 0) makes A draw after B.
void Node::reorderChild(Node* child, int zOrder) {
    if (!child || child->parent_ != this) return;
    reorderDirty_ = true;
    child->orderOfArrival_ = gOrderOfArrival++;
    child->zOrder_ = zOrder;
}

void Node::setPosition(const Point& p) { position_ = p; }

void Node::setAnchorPoint(const Point& p) {
    anchorPoint_ = p;
    // The anchor in points is derived from fraction and size: a 100 by 50 node with anchor (0.5,
    // 0.5) gets (50, 25). setContentSize recomputes it too, so the two setters may be called in
    // either order.
    anchorInPoints_ = Point(contentSize_.width * p.x, contentSize_.height * p.y);
}

void Node::ignoreAnchorPointForPosition(bool ignore) { ignoreAnchor_ = ignore; }

void Node::setContentSize(const Size& s) {
    contentSize_ = s;
    anchorInPoints_ = Point(s.width * anchorPoint_.x, s.height * anchorPoint_.y);
}

void Node::setScaleX(float s) { scaleX_ = s; }
void Node::setScaleY(float s) { scaleY_ = s; }
void Node::setRotation(float degrees) { rotation_ = degrees; }

// Scales and rotates about the anchor, then moves the anchor to the position. With position (200,
// 100), anchor in points (50, 25), scale 2 and no rotation, the origin lands at (100, 50), and the
// anchor at 100 + 2 * 50 = 200 across and 50 + 2 * 25 = 100 up.
AffineTransform Node::nodeToParentTransform() const {
    float x = position_.x, y = position_.y;
    // Here the position means the bottom-left corner of the unscaled, unrotated node. Scaling and
    // rotation still pivot on the anchor, so the anchor is added now and its transformed offset
    // taken off below.
    if (ignoreAnchor_) {
        x += anchorInPoints_.x;
        y += anchorInPoints_.y;
    }
    // Positive rotation turns clockwise on screen.
    float c = 1, s = 0;
    if (rotation_ != 0) {
        // Sine and cosine count angles counter-clockwise, hence the minus. At 90 degrees c is 0
        // and s is -1, so the node's x axis points down.
        const float r = -rotation_ * kDegreesToRadians;
        c = std::cos(r);
        s = std::sin(r);
    }
    if (anchorInPoints_.x != 0 || anchorInPoints_.y != 0) {
        x += c * -anchorInPoints_.x * scaleX_ + -s * -anchorInPoints_.y * scaleY_;
        y += s * -anchorInPoints_.x * scaleX_ + c * -anchorInPoints_.y * scaleY_;
    }
    AffineTransform t;
    t.a = c * scaleX_;
    t.b = s * scaleX_;
    t.c = -s * scaleY_;
    t.d = c * scaleY_;
    t.tx = x;
    t.ty = y;
    return t;
}

// The node's own matrix comes first and each ancestor's is applied after it, up to the root.
// Nothing is cached, so the cost grows with depth on each call.
AffineTransform Node::nodeToWorldTransform() const {
    AffineTransform t = nodeToParentTransform();
    for (const Node* p = parent_; p; p = p->parent_) t = t.concat(p->nodeToParentTransform());
    return t;
}

// Covers this node's stored content size; children reaching outside it don't count, and an
// overridden getContentSize isn't asked.
Rect Node::boundingBox() const {
    return nodeToParentTransform().applyToRect(Rect(0, 0, contentSize_.width, contentSize_.height));
}

Point Node::convertToNodeSpace(const Point& world) const { return worldToNodeTransform().apply(world); }
Point Node::convertToWorldSpace(const Point& local) const { return nodeToWorldTransform().apply(local); }
// The anchor offset is in the node's own units, so it is subtracted after converting into node
// space and added before converting out. That keeps the two AR calls inverse to each other.
Point Node::convertToNodeSpaceAR(const Point& world) const { return convertToNodeSpace(world) - anchorInPoints_; }
Point Node::convertToWorldSpaceAR(const Point& local) const { return convertToWorldSpace(local + anchorInPoints_); }
// No touch is a touch at the window's origin.
Point Node::convertTouchToNodeSpace(const Touch* touch) const {
    return convertToNodeSpace(touch ? touch->getLocation() : Point());
}
Point Node::convertTouchToNodeSpaceAR(const Touch* touch) const {
    return convertToNodeSpaceAR(touch ? touch->getLocation() : Point());
}

void Node::onEnter() {
    // Set before the children enter, so a child added by one of their callbacks is entered by
    // addChild.
    running_ = true;
    // Children may be added or removed by a child's onEnter; walk a retained copy.
    std::vector<Node*> kids = getChildren();
    for (Node* c : kids) c->retain();
    for (Node* c : kids) {
        // Skips a child that an earlier sibling's callback removed, and one it removed and added
        // again, which addChild has already entered.
        if (c->parent_ == this && !c->running_) c->onEnter();
        c->release();
    }
    resumeSchedulerAndActions();
}

void Node::onEnterTransitionDidFinish() {
    std::vector<Node*> kids = getChildren();
    for (Node* c : kids) c->retain();
    for (Node* c : kids) {
        if (c->parent_ == this) c->onEnterTransitionDidFinish();
        c->release();
    }
}

void Node::onExitTransitionDidStart() {
    std::vector<Node*> kids = getChildren();
    for (Node* c : kids) c->retain();
    for (Node* c : kids) {
        if (c->parent_ == this) c->onExitTransitionDidStart();
        c->release();
    }
}

// Pauses and clears the running flag before the children exit, so a child added by one of their
// callbacks is not entered under a node that is leaving.
void Node::onExit() {
    pauseSchedulerAndActions();
    running_ = false;
    std::vector<Node*> kids = getChildren();
    for (Node* c : kids) c->retain();
    for (Node* c : kids) {
        if (c->parent_ == this && c->running_) c->onExit();
        c->release();
    }
}

// Where onExit pauses, this discards: a node that enters again afterwards has no jobs or actions
// left and must be given new ones.
void Node::cleanup() {
    stopAllActions();
    unscheduleAllSelectors();
    std::vector<Node*> kids = getChildren();
    for (Node* c : kids) c->cleanup();
}

Action* Node::runAction(Action* action) {
    if (!action) return nullptr;
    // On a node that isn't running, the action is added paused and begins once onEnter resumes
    // this target.
    getActionManager()->addAction(action, this, !running_);
    return action;
}

void Node::stopAllActions() { getActionManager()->removeAllActionsFromTarget(this); }
void Node::stopAction(Action* action) { getActionManager()->removeAction(action); }
void Node::stopActionByTag(int tag) { getActionManager()->removeActionByTag(tag, this); }
Action* Node::getActionByTag(int tag) const { return getActionManager()->getActionByTag(tag, this); }
unsigned Node::numberOfRunningActions() const { return getActionManager()->numberOfRunningActionsInTarget(this); }

void Node::scheduleUpdateWithPriority(int priority) {
    // A node's job runs with the node pinned: it may call scripts that release the node.
    getScheduler()->scheduleUpdate(
        [this](float dt) {
            PinScope pin(this);
            update(dt);
        },
        this, priority, !running_);
}

void Node::unscheduleUpdate() { getScheduler()->unscheduleUpdate(this); }

// The job keeps its own copy of fn, but just a raw pointer to the node, which is why the
// destructor unschedules. Target and key together identify the job for unschedule and isScheduled.
void Node::schedule(const std::function<void(float)>& fn, const std::string& key, float interval, unsigned repeat,
                    float delay) {
    getScheduler()->schedule(
        [this, fn](float dt) {
            PinScope pin(this);
            fn(dt);
        },
        this, interval, repeat, delay, !running_, key);
}

void Node::scheduleOnce(const std::function<void(float)>& fn, const std::string& key, float delay) {
    schedule(fn, key, 0, 0, delay);
}

void Node::unschedule(const std::string& key) { getScheduler()->unschedule(key, this); }
bool Node::isScheduled(const std::string& key) const { return getScheduler()->isScheduled(key, const_cast<Node*>(this)); }

void Node::unscheduleAllSelectors() { getScheduler()->unscheduleAllForTarget(this); }

void Node::pauseSchedulerAndActions() {
    getScheduler()->pauseTarget(this);
    getActionManager()->pauseTarget(this);
}

void Node::resumeSchedulerAndActions() {
    getScheduler()->resumeTarget(this);
    getActionManager()->resumeTarget(this);
}

// A hidden node hides its whole subtree. With children at z -1, 0 and 2 the order is -1, this
// node, 0, 2.
void Node::visit() {
    if (!visible_) return;
    Director* d = Director::getInstance();
    // Must be matched by popMatrix below, or later siblings would inherit this transform. draw
    // implementations read the pushed state through the director's currentTransform and
    // currentOpacity.
    d->pushMatrix(nodeToParentTransform(), opacity_, color_);
    sortChildren();
    size_t i = 0;
    // Children with negative z are drawn behind the node itself.
    for (; i < children_.size() && children_[i]->zOrder_ < 0; ++i) children_[i]->visit();
    draw();
    d->countDraw();
    for (; i < children_.size(); ++i) children_[i]->visit();
    d->popMatrix();
}

void Node::setUserObject(Ref* obj) { safeAssign(userObject_, obj); }

} // namespace engine
