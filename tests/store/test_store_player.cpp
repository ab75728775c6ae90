// A purchase end to end, as in the desktop player: a script in the program's Lua host asks
// the desktop Java part's store (a store file) for products, buys one and hears the purchase
// and its consumption, with Java's answers handed to the engine's thread between frames.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "app/LuaEngineShell.h"
#include "engine/director/Director.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/Log.h"
#include "engine/script/ScriptEngine.h"
#include "support/BridgeTestUtil.h"
#include "support/JvmSupport.h"
#include "platform/DarureStoreKit.h"

using namespace jvmtest;

namespace {

const char* kSupport = "com/brevo/tarnwick/test/JniTestSupport";

const char* kStore = R"({"products":[
  {"productId":"gold.small","type":"inapp","price":"$0.99","title":"Pile of Gold","description":"20,000 coins"},
  {"productId":"gold.big","type":"inapp","price":"19,99 \u20ac","title":"Chest of Gold","description":"600,000 coins"},
  {"productId":"gold.broken","type":"inapp","price":"$1.99","title":"Never","description":"cancelled","fail":true}]})";

// The script leaves its results in the globals heard, products and done, which the test reads from
// C++. Each entry in heard starts with a digit for the event, so one table shows both the order
// and the content. The id "unknown" is not in the store file and must add no entry: two products,
// one "2", one "4" and one "3" make the five that are expected.
const char* kScript = R"(
    heard, products = {}, {}
    local kit = DarureStoreKit:sharedStoreKit()
    kit:registerScriptDelegateHandler(function(event, payload)
        if event == DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA then
            products[#products + 1] = payload
            heard[#heard + 1] = "1 " .. payload:getProductID() .. " " .. payload:getFormattedPriceString()
        elseif event == DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD then
            heard[#heard + 1] = "2"
            products[1]:setCoins(600000)
            kit:purchaseProductWithID(products[1]:getProductID(), "player-7")
        elseif event == DARURE_STORE_KIT_PURCHASE_PRODUCT_COMPLETED then
            heard[#heard + 1] = "4 " .. payload:getCString()
        elseif event == DARURE_STORE_KIT_TRANSACTION_COMPELETD then
            heard[#heard + 1] = "3 " .. payload:getCString()
            done = true
        end
    end)
    local ids = Array:create()
    for _, id in ipairs({"gold.big", "unknown", "gold.small"}) do ids:addObject(String:create(id)) end
    kit:fetchAllProductDatasWithIDs(ids)
)";

class StorePlayer : public ::testing::Test {
protected:
    // startJvm returns the running VM's env when there is one, so this suite can share a process
    // with others that start it too.
    static void SetUpTestSuite() { ASSERT_NE(startJvm(TARNWICK_TEST_CLASSPATH), nullptr); }
    void SetUp() override {
        writable = makeTempDir();
        writeFile(writable + "store.json", kStore);
        // The store file is written before its path goes to Java, so it exists whenever Java
        // chooses to read it.
        jstring w = jstr(writable.c_str()), a = jstr(""), s = jstr((writable + "store.json").c_str());
        callVoid(kSupport, "configure", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", w, a, s);
        env()->DeleteLocalRef(w), env()->DeleteLocalRef(a), env()->DeleteLocalRef(s);
        shell = LuaEngineShell::engineShell();
        ASSERT_NE(shell, nullptr);
        engine::ScriptEngineManager::setEngine(shell->getEngine());
        L = shell->getEngine()->getLuaState();
    }
    void TearDown() override {
        // The handler is a function in the Lua state of this shell, so it is unregistered while
        // that state still exists; the script engine pointer is cleared next, before delete shell.
        DarureStoreKit::sharedStoreKit()->unregisterScriptDelegateHandler();
        engine::ScriptEngineManager::setEngine(nullptr);
        delete shell;
        // The output is not cleared in this fixture, so a warning printed earlier in the process
        // fails the test here as well.
        EXPECT_FALSE(vmWarned()) << vmOutput();
    }
    // The player's loop: Java's pending answers, then one frame.
    int frame() {
        const int ran = callInt(kSupport, "runPending", "()I");
        engine::Director::getInstance()->stepFrame(1.0f / 60);
        return ran;
    }
    bool luaTrue(const char* global) {
        lua_getglobal(L, global);
        const bool v = lua_toboolean(L, -1);
        // Popping the value keeps the stack level, which matters because this runs once per frame
        // and the test compares lua_gettop at the end.
        lua_pop(L, 1);
        return v;
    }
    // Runs a chunk and returns its error text, or "" on success, so a failed Lua assert shows up
    // as the unequal string in EXPECT_EQ. Chunks must not return values: those would stay on the
    // stack.
    std::string lua(const char* code) {
        if (luaL_dostring(L, code) == 0) return "";
        std::string err = lua_tostring(L, -1);
        lua_pop(L, 1);
        return err;
    }

    std::string writable;
    LuaEngineShell* shell = nullptr;
    lua_State* L = nullptr;
};

TEST_F(StorePlayer, ScriptFetchesProductsBuysOneAndHearsPurchaseThenConsumption) {
    engine::ScopedLogCapture log;
    const int top = lua_gettop(L);
    ASSERT_EQ(lua(kScript), "");
    int frames = 0;
    // The limit turns a lost answer into a failure instead of a hang: 600 steps of 1/60 s are ten
    // seconds of engine time.
    while (!luaTrue("done") && frames < 600) {
        frame();
        ++frames;
    }
    ASSERT_TRUE(luaTrue("done")) << "no consumption heard after " << frames << " frames";
    // Event 4, the purchase, has to come before event 3, its consumption. The find calls that pass
    // true compare plain text, so characters such as the dot in gold.big are not read as Lua
    // patterns. Coins set on the first product must not show up on the second.
    EXPECT_EQ(lua(R"(
        assert(#heard == 5, table.concat(heard, "\n"))
        assert(heard[1] == "1 gold.big 19,99 \226\130\172", heard[1])
        assert(heard[2] == "1 gold.small $0.99", heard[2])
        assert(heard[3] == "2")
        assert(heard[4]:find('^4 {') and heard[4]:find('"productId":"gold.big"', 1, true)
               and heard[4]:find('"developerPayload":"player-7"', 1, true), heard[4])
        assert(heard[5]:find('^3 {') and heard[5]:find('"result":"consumed"', 1, true), heard[5])
        assert(products[1]:getCoins() == 600000 and products[2]:getCoins() == 0)
    )"), "");
    EXPECT_EQ(lua_gettop(L), top);
    // The purchase record reached the store's book, and its token never reached the log.
    EXPECT_NE(readFile(writable + "desktop_store_purchases.jsonl").find("player-7"), std::string::npos);
    EXPECT_TRUE(log.contains("\"purchaseToken\":\"***\"")) << [&] { std::string all; for (auto& l : log.lines()) all += l + "\n"; return all; }();
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("desktop-token-"), std::string::npos) << l;

    // A cancelled purchase: an empty record, so no event 4 and nothing to consume.
    ASSERT_EQ(lua("heard = {} DarureStoreKit:sharedStoreKit():purchaseProductWithID('gold.broken', '')"), "");
    // Silence can't be waited for as done was, so a fixed 60 frames give an unwanted event time to
    // arrive.
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_EQ(lua("assert(#heard == 0, table.concat(heard, ' '))"), "");
}

} // namespace
