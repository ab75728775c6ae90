#pragma once
// Steps running actions once a frame, per target, with pause and resume. The manager retains
// each target while it has actions, and each action while it runs.
#include <vector>

namespace engine {
class Action;
class Node;

class ActionManager {
public:
    ~ActionManager();
    void addAction(Action* action, Node* target, bool paused);
    void removeAction(Action* action);
    void removeActionByTag(int tag, const Node* target);
    void removeAllActionsFromTarget(const Node* target);
    void removeAllActions();
    Action* getActionByTag(int tag, const Node* target) const;
    unsigned numberOfRunningActionsInTarget(const Node* target) const;
    void pauseTarget(const Node* target);
    void resumeTarget(const Node* target);
    void update(float dt);

private:
    struct Entry {
        Node* target;
        std::vector<Action*> actions; // null slots are removed after the frame
        bool paused;
    };
    Entry* find(const Node* target) const;
    void compact();
    std::vector<Entry*> entries_;
    std::vector<Entry*> snapshot_; // storage reused by update()
    bool updating_ = false;
};

} // namespace engine
