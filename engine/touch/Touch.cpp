/*
 * Builds autoreleased touches and sets that retain them; a touch keeps its last two positions so
 * that movement can be read between events.
 */
#include "engine/touch/Touch.h"

#include <algorithm>

namespace engine {

Touch* Touch::create(int id) {
    auto* t = new Touch(id);
    t->autorelease();
    return t;
}

void Touch::setTouchInfo(const Point& inView, const Point& inGL) {
    // The first call has no earlier position and uses the new one, so getDelta starts at zero;
    // moving next from x 10 to 13 gives 3.
    previousLocationInView_ = started_ ? locationInView_ : inView;
    previousLocation_ = started_ ? location_ : inGL;
    locationInView_ = inView;
    location_ = inGL;
    if (!started_) {
        startLocation_ = inGL;
        started_ = true;
    }
}

TouchSet* TouchSet::create() {
    auto* s = new TouchSet();
    s->autorelease();
    return s;
}

TouchSet::~TouchSet() {
    for (Touch* t : touches_) t->release();
}

void TouchSet::addObject(Touch* t) {
    if (!t || containsObject(t)) return;
    t->retain();
    touches_.push_back(t);
}

void TouchSet::removeObject(Touch* t) {
    auto it = std::find(touches_.begin(), touches_.end(), t);
    if (it == touches_.end()) return;
    touches_.erase(it);
    // Released after the erase, since this may destroy the touch.
    t->release();
}

bool TouchSet::containsObject(const Touch* t) const {
    return std::find(touches_.begin(), touches_.end(), t) != touches_.end();
}

TouchSet* TouchSet::mutableCopy() const {
    // The copy shares the touches, each retained again through addObject.
    TouchSet* copy = create();
    for (Touch* t : touches_) copy->addObject(t);
    return copy;
}

Event* Event::create() {
    auto* e = new Event();
    e->autorelease();
    return e;
}

} // namespace engine
