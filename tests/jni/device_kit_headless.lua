-- The device kit and Playnomics in the headless runner: no Java side at all, so every bridge
-- call takes its missing-method path.
local K = OstrelGamesKitUtil
assert(K.ClientTypeiOS == 1 and K.ClientTypeAndroid == 2)
assert(K.IAPTypeIOS == 0 and K.IAPTypeAndroidGooglePlay == 1 and K.IAPTypeAndroidAmazon == 2)
assert(K:getClientType() == 2)
assert(K:getIapType() == 0, "nothing pushed yet")
assert(K:getAppID() == "" and K:getUUID() == "")
assert(K:isProgressHUDShow() == true, "without Java the dialog counts as shown")
assert(K:isStringMatchedByRegex("a", "a") == false)
assert(K:getBoolValueInUserDefaultsForKey("k") == false)
K:showProgressHUD(); K:hideProgressHUD(); K:openURL("http://127.0.0.1/")
-- nil is the missing text these functions give a meaning; left out, a text is still refused.
K:openURL(nil); K:reportLoginEvent("1", nil, "3", "4"); K:reportActivateEvent(nil, "2", nil, "4", nil)
assert(not pcall(K.openURL, K) and not pcall(K.reportLoginEvent, K, "1", "2", "3"), "a text left out")
K:setBoolValueInUserDefaults(true, "k"); K:removeValueInUserDefaultsForKey("k")
K:reportActivateEvent("1", "2", "3", "4", "5"); K:reportLoginEvent("1", "2", "3", "4")
K:setWindowUserInteractionEnabled(true); K:scheduleLocalNotification(1, "a", "b", "c", 2)

local p = IntegratePlaynomics:instance()
assert(p == IntegratePlaynomics:instance(), "one instance, one Lua value")
p:showFrame("lobby"); p:showFrameWithDelegate("shop")
local ok, err = pcall(function() p:showFrame(1, 2) end)
assert(not ok and err:find("error in function 'showFrame'", 1, true), err)
ok, err = pcall(function() K.getAppID() end)
assert(not ok and err:find("error in function 'getAppID'", 1, true), err)
print("device kit: ok")
