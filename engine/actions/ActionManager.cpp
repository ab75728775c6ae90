#include "engine/actions/ActionManager.h"

#include <algorithm>

#include "engine/actions/Action.h"
#include "engine/scene/Node.h"

namespace engine {

ActionManager::~ActionManager() { removeAllActions(); }

ActionManager::Entry* ActionManager::find(const Node* target) const {
    for (Entry* e : entries_)
        if (e->target == target) return e;
    return nullptr;
}

void ActionManager::addAction(Action* action, Node* target, bool paused) {
    if (!action || !target) return;
    Entry* e = find(target);
    if (!e) {
        e = new Entry{target, {}, paused};
        target->retain();
        entries_.push_back(e);
    }
    if (std::find(e->actions.begin(), e->actions.end(), action) != e->actions.end()) return;
    action->retain();
    e->actions.push_back(action);
    action->startWithTarget(target);
}

void ActionManager::removeAction(Action* action) {
    if (!action) return;
    for (Entry* e : entries_) {
        for (Action*& a : e->actions) {
            if (a == action) {
                a = nullptr;
                action->stop();
                action->release();
                if (!updating_) compact();
                return;
            }
        }
    }
}

void ActionManager::removeActionByTag(int tag, const Node* target) {
    Entry* e = find(target);
    if (!e) return;
    for (Action* a : e->actions)
        if (a && a->getTag() == tag) {
            removeAction(a);
            return;
        }
}

void ActionManager::removeAllActionsFromTarget(const Node* target) {
    Entry* e = find(target);
    if (!e) return;
    for (Action*& a : e->actions) {
        if (!a) continue;
        Action* old = a;
        a = nullptr;
        old->stop();
        old->release();
    }
    if (!updating_) compact();
}

void ActionManager::removeAllActions() {
    std::vector<Entry*> all = entries_;
    for (Entry* e : all) removeAllActionsFromTarget(e->target);
    compact();
}

Action* ActionManager::getActionByTag(int tag, const Node* target) const {
    Entry* e = find(target);
    if (!e) return nullptr;
    for (Action* a : e->actions)
        if (a && a->getTag() == tag) return a;
    return nullptr;
}

unsigned ActionManager::numberOfRunningActionsInTarget(const Node* target) const {
    Entry* e = find(target);
    if (!e) return 0;
    return static_cast<unsigned>(std::count_if(e->actions.begin(), e->actions.end(), [](Action* a) { return a; }));
}

void ActionManager::pauseTarget(const Node* target) {
    if (Entry* e = find(target)) e->paused = true;
}

void ActionManager::resumeTarget(const Node* target) {
    if (Entry* e = find(target)) e->paused = false;
}

void ActionManager::compact() {
    std::vector<Node*> toRelease;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry* e = *it;
        e->actions.erase(std::remove(e->actions.begin(), e->actions.end(), nullptr), e->actions.end());
        if (e->actions.empty()) {
            toRelease.push_back(e->target);
            delete e;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // Releasing a target may destroy it, whose destructor calls back into this manager.
    for (Node* n : toRelease) n->release();
}

void ActionManager::update(float dt) {
    // Entries and actions added during the walk run from the next frame on. The snapshot keeps
    // its storage from frame to frame, so a frame allocates nothing; an update called from
    // inside an update takes a copy of its own.
    const bool nested = updating_;
    updating_ = true;
    std::vector<Entry*> nestedEntries;
    std::vector<Entry*>& entries = nested ? nestedEntries : snapshot_;
    entries.assign(entries_.begin(), entries_.end());
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry* e = entries[i];
        if (std::find(entries_.begin(), entries_.end(), e) == entries_.end() || e->paused) continue;
        const size_t n = e->actions.size();
        for (size_t k = 0; k < n && k < e->actions.size(); ++k) {
            Action* a = e->actions[k];
            if (!a) continue;
            a->retain();
            a->step(dt);
            // The step may have removed the action (slot nulled) or the whole entry.
            if (k < e->actions.size() && e->actions[k] == a && a->isDone()) {
                e->actions[k] = nullptr;
                a->stop();
                a->release();
            }
            a->release();
            if (e->paused) break;
        }
    }
    entries.clear();
    // Emptied entries are freed by the outermost update only: an outer walk may still hold them.
    updating_ = nested;
    if (!nested) compact();
}

} // namespace engine
