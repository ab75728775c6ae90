#pragma once
// The Lua names of the engine's types. Scripts know the engine by the conventional "CC"
// names; the binding declares those names and this header maps each onto our class.
#include "engine/actions/Action.h"
#include "engine/base/Containers.h"
#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"
#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"
#include "engine/lua/LuaGlue.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/SoundEngine.h"
#include "engine/platform/UserDefault.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Menu.h"
#include "engine/scene/MenuItem.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "engine/touch/Touch.h"
#include "engine/touch/TouchDispatcher.h"

typedef engine::Ref CCObject;
typedef engine::String CCString;
typedef engine::Integer CCInteger;
typedef engine::Array CCArray;
typedef engine::Dictionary CCDictionary;

typedef engine::Point CCPoint;
typedef engine::Size CCSize;
typedef engine::Rect CCRect;
typedef engine::Color3B ccColor3B;
typedef engine::Color4B ccColor4B;

typedef engine::Node CCNode;
typedef engine::TouchDelegate CCTouchDelegate;
typedef engine::Layer CCLayer;
typedef engine::LayerColor CCLayerColor;
typedef engine::Scene CCScene;
typedef engine::Texture2D CCTexture2D;
typedef engine::TextureCache CCTextureCache;
typedef engine::SpriteFrame CCSpriteFrame;
typedef engine::SpriteFrameCache CCSpriteFrameCache;
typedef engine::Sprite CCSprite;
typedef engine::Label CCLabelTTF;
typedef engine::Scale9Sprite CCScale9Sprite;
typedef engine::TextAlignment CCTextAlignment;
typedef engine::Menu CCMenu;
typedef engine::MenuItem CCMenuItem;
typedef engine::MenuItemSprite CCMenuItemSprite;
typedef engine::MenuItemImage CCMenuItemImage;

typedef engine::Action CCAction;
typedef engine::FiniteTimeAction CCFiniteTimeAction;
typedef engine::ActionInterval CCActionInterval;
typedef engine::ActionInstant CCActionInstant;
typedef engine::MoveTo CCMoveTo;
typedef engine::MoveBy CCMoveBy;
typedef engine::ScaleTo CCScaleTo;
typedef engine::RotateBy CCRotateBy;
typedef engine::FadeTo CCFadeTo;
typedef engine::FadeIn CCFadeIn;
typedef engine::FadeOut CCFadeOut;
typedef engine::DelayTime CCDelayTime;
typedef engine::Sequence CCSequence;
typedef engine::RepeatForever CCRepeatForever;
typedef engine::ActionTween CCActionTween;
typedef engine::CallFunc CCCallFunc;

typedef engine::Director CCDirector;
typedef engine::Scheduler CCScheduler;
typedef engine::Touch CCTouch;
typedef engine::Event CCEvent;

typedef engine::NotificationCenter CCNotificationCenter;
typedef engine::UserDefault CCUserDefault;
typedef engine::FileUtils CCFileUtils;
typedef engine::SoundEngine SimpleAudioEngine;

constexpr engine::TextAlignment kCCTextAlignmentLeft = engine::kTextAlignmentLeft;
constexpr engine::TextAlignment kCCTextAlignmentCenter = engine::kTextAlignmentCenter;
constexpr engine::TextAlignment kCCTextAlignmentRight = engine::kTextAlignmentRight;
constexpr int kCCNodeTagInvalid = engine::kNodeTagInvalid;
constexpr int TW_kCCMenuHandlerPriority = engine::kMenuHandlerPriority;
constexpr int kCCActionTagInvalid = engine::kActionTagInvalid;
constexpr unsigned kCCRepeatForever = engine::kRepeatForever;

// Value helpers scripts know by these names.
inline CCPoint ccp(float x, float y) { return CCPoint(x, y); }
inline CCPoint CCPointMake(float x, float y) { return CCPoint(x, y); }
inline CCSize CCSizeMake(float w, float h) { return CCSize(w, h); }
inline CCRect CCRectMake(float x, float y, float w, float h) { return CCRect(x, y, w, h); }
inline ccColor3B ccc3(unsigned char r, unsigned char g, unsigned char b) { return ccColor3B(r, g, b); }
inline ccColor4B ccc4(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    return ccColor4B(r, g, b, a);
}

// The engine's message box (one log line on the desktop build).
inline void CCMessageBox(const char* text, const char* title) { engine::messageBox(text, title); }
