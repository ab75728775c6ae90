#pragma once
// A menu of option buttons: a tap toggles the selected look of the button under the finger and
// presses it. The scripts keep the options exclusive.
#include "engine/scene/Menu.h"

class RadioStandardMenu : public engine::Menu {
public:
    static RadioStandardMenu* createWithArray(engine::Array* items);
    ~RadioStandardMenu() override;

    engine::Touch* getTouchBySet(engine::TouchSet* touches) const;
    // The visible, enabled item under any one touch of the set, or null.
    engine::MenuItem* setForTouch(engine::TouchSet* touches) const;

    // Takes all touches, after the targeted delegates, instead of one at a time.
    void registerWithTouchDispatcher() override;
    void touchesBegan(engine::TouchSet* touches, engine::Event* event) override;
    void touchesMoved(engine::TouchSet* touches, engine::Event* event) override;
    void touchesEnded(engine::TouchSet* touches, engine::Event* event) override;
    void touchesCancelled(engine::TouchSet* touches, engine::Event* event) override;

protected:
    RadioStandardMenu() = default;
    void forgetChoiceOf(engine::TouchSet* touches);
    // The touch whose beginning chose the selected item, while it is down.
    bool choosing_ = false;
    int choosingTouch_ = 0;
};
