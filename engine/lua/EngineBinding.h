/*
 * Puts the engine's classes, enums and constants under global names and adds inline helpers that
 * build value types by direct constructor calls. The aliases are typedefs, not new classes, so
 * pointers and values pass between an alias and its engine class without conversion, and two
 * overloads that differ only in that spelling are one function. All names land in the global
 * namespace, so source that includes this header cannot declare its own Object, Node, Rect or
 * Event there.
 */
#pragma once
// The Lua names of the engine's types. Scripts know the engine by these names; the
// binding declares them and this header maps each onto our class.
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

// The string "Object" is also the type pushRef falls back to when the requested type has no
// registered metatable. Renaming this alias does not change that string.
typedef engine::Ref Object;
typedef engine::String String;
typedef engine::Integer Integer;
typedef engine::Array Array;
typedef engine::Dictionary Dictionary;

typedef engine::Point Point;
typedef engine::Size Size;
typedef engine::Rect Rect;
typedef engine::Color3B Color3B;
typedef engine::Color4B Color4B;

typedef engine::Node Node;
typedef engine::TouchDelegate TouchDelegate;
typedef engine::Layer Layer;
typedef engine::LayerColor LayerColor;
typedef engine::Scene Scene;
typedef engine::Texture2D Texture2D;
typedef engine::TextureCache TextureCache;
typedef engine::SpriteFrame SpriteFrame;
typedef engine::SpriteFrameCache SpriteFrameCache;
typedef engine::Sprite Sprite;
typedef engine::Label Label;
typedef engine::Scale9Sprite Scale9Sprite;
typedef engine::TextAlignment TextAlignment;
typedef engine::Menu Menu;
typedef engine::MenuItem MenuItem;
typedef engine::MenuItemSprite MenuItemSprite;
typedef engine::MenuItemImage MenuItemImage;

typedef engine::Action Action;
typedef engine::FiniteTimeAction FiniteTimeAction;
typedef engine::ActionInterval ActionInterval;
typedef engine::ActionInstant ActionInstant;
typedef engine::MoveTo MoveTo;
typedef engine::MoveBy MoveBy;
typedef engine::ScaleTo ScaleTo;
typedef engine::RotateBy RotateBy;
typedef engine::FadeTo FadeTo;
typedef engine::FadeIn FadeIn;
typedef engine::FadeOut FadeOut;
typedef engine::DelayTime DelayTime;
typedef engine::Sequence Sequence;
typedef engine::RepeatForever RepeatForever;
typedef engine::ActionTween ActionTween;
typedef engine::CallFunc CallFunc;

typedef engine::Director Director;
typedef engine::Scheduler Scheduler;
typedef engine::Touch Touch;
typedef engine::Event Event;

typedef engine::NotificationCenter NotificationCenter;
typedef engine::UserDefault UserDefault;
typedef engine::FileUtils FileUtils;
// Like Object for Ref, this alias differs from its class name, so a search for SoundEngine misses
// uses of SimpleAudioEngine.
typedef engine::SoundEngine SimpleAudioEngine;

// Values are read from the engine at compile time, so a changed engine constant arrives here with
// a rebuild and no second number needs editing.
constexpr engine::TextAlignment TW_kTextAlignmentLeft = engine::kTextAlignmentLeft;
constexpr engine::TextAlignment TW_kTextAlignmentCenter = engine::kTextAlignmentCenter;
constexpr engine::TextAlignment TW_kTextAlignmentRight = engine::kTextAlignmentRight;
constexpr int TW_kNodeTagInvalid = engine::kNodeTagInvalid;
constexpr int TW_kMenuHandlerPriority = engine::kMenuHandlerPriority;
constexpr int TW_kActionTagInvalid = engine::kActionTagInvalid;
// Unsigned, unlike the int constants above, so comparing it with a negative int converts that int
// to a large positive value first.
constexpr unsigned TW_kRepeatForever = engine::kRepeatForever;

// Value helpers scripts know by these names.
inline Point ccp(float x, float y) { return Point(x, y); }
inline Point PointMake(float x, float y) { return Point(x, y); }
inline Size SizeMake(float w, float h) { return Size(w, h); }
// The last two arguments are a width and a height, not an opposite corner.
inline Rect RectMake(float x, float y, float w, float h) { return Rect(x, y, w, h); }
// Channels are bytes, so an int outside 0 to 255 wraps modulo 256: 256 becomes 0 and -1 becomes
// 255.
inline Color3B ccc3(unsigned char r, unsigned char g, unsigned char b) { return Color3B(r, g, b); }
// Alpha has no default; a call with three channels has to use ccc3, which yields the separate
// Color3B type.
inline Color4B ccc4(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    return Color4B(r, g, b, a);
}

// The engine's message box (one log line on the desktop build).
inline void MessageBox(const char* text, const char* title) { engine::messageBox(text, title); }
