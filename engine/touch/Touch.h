#pragma once
// One finger on the screen. Locations in the view are in design points with y down;
// locations in GL space are in design points with y up, the space nodes use.
#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"

#include <vector>

namespace engine {

class Touch : public Ref {
public:
    static Touch* create(int id);
    int getID() const { return id_; }
    Point getLocation() const { return location_; }
    Point getPreviousLocation() const { return previousLocation_; }
    Point getStartLocation() const { return startLocation_; }
    Point getDelta() const { return location_ - previousLocation_; }
    Point getLocationInView() const { return locationInView_; }
    Point getPreviousLocationInView() const { return previousLocationInView_; }
    // Called by the GL view; the first call also sets the start location.
    void setTouchInfo(const Point& inView, const Point& inGL);

private:
    explicit Touch(int id) : id_(id) {}
    int id_;
    bool started_ = false;
    Point locationInView_, previousLocationInView_;
    Point location_, previousLocation_, startLocation_;
};

// The touches of one event, in the order the platform reported them.
class TouchSet : public Ref {
public:
    static TouchSet* create();
    ~TouchSet() override;
    void addObject(Touch* t);
    void removeObject(Touch* t);
    bool containsObject(const Touch* t) const;
    size_t count() const { return touches_.size(); }
    Touch* anyObject() const { return touches_.empty() ? nullptr : touches_.front(); }
    TouchSet* mutableCopy() const; // autoreleased
    std::vector<Touch*>::const_iterator begin() const { return touches_.begin(); }
    std::vector<Touch*>::const_iterator end() const { return touches_.end(); }

private:
    TouchSet() = default;
    std::vector<Touch*> touches_;
};

// Carries nothing; kept so delegate signatures match what scripts expect.
class Event : public Ref {
public:
    static Event* create();
};

} // namespace engine
