#pragma once
// Scene graph node: children by z order and tag, transform, visibility, colour, and the
// node's own scheduled jobs and actions (through the director's scheduler and action manager).
// Ownership: children and the user object are retained, the parent is not; the node stays
// alive through its own jobs and through removing children (either may run scripts).
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"

namespace engine {

class Action;
class ActionManager;
class Scheduler;
class Touch;

constexpr int kNodeTagInvalid = -1;

class Node : public Ref {
public:
    static Node* create();
    ~Node() override;
    virtual bool init() { return true; }

    // Children
    virtual void addChild(Node* child, int zOrder, int tag);
    void addChild(Node* child, int zOrder) { addChild(child, zOrder, child ? child->tag_ : kNodeTagInvalid); }
    void addChild(Node* child) { addChild(child, child ? child->zOrder_ : 0); }
    Node* getChildByTag(int tag) const;
    // Children in drawing order: z order, then order of arrival.
    const std::vector<Node*>& getChildren() const;
    size_t getChildrenCount() const { return children_.size(); }
    Node* getParent() const { return parent_; }
    virtual void removeChild(Node* child, bool cleanup = true);
    void removeChildByTag(int tag, bool cleanup = true);
    virtual void removeAllChildrenWithCleanup(bool cleanup);
    void removeAllChildren() { removeAllChildrenWithCleanup(true); }
    void removeFromParentAndCleanup(bool cleanup);
    void removeFromParent() { removeFromParentAndCleanup(true); }
    virtual void reorderChild(Node* child, int zOrder);
    int getZOrder() const { return zOrder_; }
    int getTag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Geometry
    virtual void setPosition(const Point& p);
    void setPosition(float x, float y) { setPosition(Point(x, y)); }
    const Point& getPosition() const { return position_; }
    float getPositionX() const { return position_.x; }
    float getPositionY() const { return position_.y; }
    virtual void setAnchorPoint(const Point& p);
    const Point& getAnchorPoint() const { return anchorPoint_; }
    Point getAnchorPointInPoints() const { return anchorInPoints_; }
    virtual void ignoreAnchorPointForPosition(bool ignore);
    bool isIgnoreAnchorPointForPosition() const { return ignoreAnchor_; }
    virtual void setContentSize(const Size& s);
    // Virtual so a scroll view can answer with its container's size.
    virtual const Size& getContentSize() const { return contentSize_; }
    virtual void setScale(float s) { setScaleX(s), setScaleY(s); }
    float getScale() const { return scaleX_; }
    virtual void setScaleX(float s);
    virtual void setScaleY(float s);
    float getScaleX() const { return scaleX_; }
    float getScaleY() const { return scaleY_; }
    virtual void setRotation(float degrees);
    float getRotation() const { return rotation_; }
    virtual void setVisible(bool v) { visible_ = v; }
    bool isVisible() const { return visible_; }

    // Colour and opacity, multiplied down the tree when drawing.
    virtual void setColor(const Color3B& c) { color_ = c; }
    const Color3B& getColor() const { return color_; }
    virtual void setOpacity(unsigned char o) { opacity_ = o; }
    unsigned char getOpacity() const { return opacity_; }

    // The rectangle the node covers in its parent's space.
    Rect boundingBox() const;
    AffineTransform nodeToParentTransform() const;
    AffineTransform parentToNodeTransform() const { return nodeToParentTransform().invert(); }
    AffineTransform nodeToWorldTransform() const;
    AffineTransform worldToNodeTransform() const { return nodeToWorldTransform().invert(); }
    Point convertToNodeSpace(const Point& world) const;
    Point convertToWorldSpace(const Point& local) const;
    // Relative to the anchor point instead of the bottom-left corner.
    Point convertToNodeSpaceAR(const Point& world) const;
    Point convertToWorldSpaceAR(const Point& local) const;
    Point convertTouchToNodeSpace(const Touch* touch) const;
    Point convertTouchToNodeSpaceAR(const Touch* touch) const;

    // Running scene
    virtual void onEnter();
    virtual void onEnterTransitionDidFinish();
    virtual void onExitTransitionDidStart();
    virtual void onExit();
    bool isRunning() const { return running_; }
    // Stops actions and jobs, for this node and its children.
    virtual void cleanup();

    // Actions
    Action* runAction(Action* action);
    void stopAllActions();
    void stopAction(Action* action);
    void stopActionByTag(int tag);
    Action* getActionByTag(int tag) const;
    unsigned numberOfRunningActions() const;

    // Jobs; the key names a job on this node.
    void scheduleUpdate() { scheduleUpdateWithPriority(0); }
    void scheduleUpdateWithPriority(int priority);
    void unscheduleUpdate();
    void schedule(const std::function<void(float)>& fn, const std::string& key, float interval = 0,
                  unsigned repeat = 0xFFFFFFFEu, float delay = 0);
    void scheduleOnce(const std::function<void(float)>& fn, const std::string& key, float delay);
    void unschedule(const std::string& key);
    bool isScheduled(const std::string& key) const;
    void unscheduleAllSelectors();
    void pauseSchedulerAndActions();
    void resumeSchedulerAndActions();
    virtual void update(float dt) { (void)dt; }

    // Drawing walk: transform, draw, children.
    virtual void visit();
    virtual void draw() {}

    void setUserObject(Ref* obj);
    Ref* getUserObject() const { return userObject_; }
    void setUserData(void* d) { userData_ = d; }
    void* getUserData() const { return userData_; }

    Scheduler* getScheduler() const;
    ActionManager* getActionManager() const;

protected:
    Node();
    void sortChildren() const;
    virtual void insertChild(Node* child, int zOrder);

    Node* parent_ = nullptr;
    mutable std::vector<Node*> children_;
    mutable bool reorderDirty_ = false;
    int zOrder_ = 0;
    int tag_ = kNodeTagInvalid;
    unsigned orderOfArrival_ = 0;
    Point position_;
    Point anchorPoint_;
    Point anchorInPoints_;
    Size contentSize_;
    float scaleX_ = 1, scaleY_ = 1;
    float rotation_ = 0;
    bool ignoreAnchor_ = false;
    bool visible_ = true;
    bool running_ = false;
    Color3B color_;
    unsigned char opacity_ = 255;
    Ref* userObject_ = nullptr;
    void* userData_ = nullptr;
};

} // namespace engine
