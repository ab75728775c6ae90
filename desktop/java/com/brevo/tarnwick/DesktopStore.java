package com.brevo.tarnwick;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The app store, answered from a local JSON file so purchases can be exercised end to end:
 *
 * <pre>
 * { "products": [ { "productId": "coins_100", "type": "inapp", "price": "$0.99",
 *                   "title": "100 Coins", "description": "...", "fail": false }, ... ] }
 * </pre>
 *
 * A product with "fail": true behaves like a purchase the player cancelled. Every purchase made
 * is appended, one JSON object a line, to "desktop_store_purchases.jsonl" in the writable folder.
 */
final class DesktopStore {
    static final String PURCHASE_LOG = "desktop_store_purchases.jsonl";
    private static final String[] KEYS = {"productId", "type", "price", "title", "description"};
    private static final AtomicLong orders = new AtomicLong();

    private DesktopStore() {}

    static final String SAMPLE =
        "{\"products\":["
        + "{\"productId\":\"com.brevo.tarnwick.coins1\",\"type\":\"inapp\",\"price\":\"$0.99\","
        + "\"title\":\"Pile of Coins\",\"description\":\"20,000 coins\"},"
        + "{\"productId\":\"com.brevo.tarnwick.coins2\",\"type\":\"inapp\",\"price\":\"$4.99\","
        + "\"title\":\"Bag of Coins\",\"description\":\"120,000 coins\"},"
        + "{\"productId\":\"com.brevo.tarnwick.coins3\",\"type\":\"inapp\",\"price\":\"$19.99\","
        + "\"title\":\"Chest of Coins\",\"description\":\"600,000 coins\"}]}";

    /** The store's products by identifier, in file order. A bad file counts as an empty store. */
    @SuppressWarnings("unchecked")
    static Map<String, Map<String, Object>> products() {
        Map<String, Map<String, Object>> out = new LinkedHashMap<>();
        String text = SAMPLE;
        Path f = DesktopHost.storeFile;
        try {
            if (f != null) text = new String(Files.readAllBytes(f), StandardCharsets.UTF_8);
            Object root = Json.parse(text);
            Object list = root instanceof Map ? ((Map<String, Object>) root).get("products") : null;
            if (!(list instanceof List)) throw new IllegalArgumentException("no \"products\" array");
            for (Object o : (List<Object>) list) {
                if (!(o instanceof Map)) continue;
                Map<String, Object> p = (Map<String, Object>) o;
                if (p.get("productId") instanceof String) out.put((String) p.get("productId"), p);
            }
        } catch (IOException | IllegalArgumentException e) {
            DesktopHost.info("store: cannot use " + f + ": " + e.getMessage());
        }
        return out;
    }

    /** The answer to fetchAllProducts: a JSON array of strings, each one product's JSON object. */
    @SuppressWarnings("unchecked")
    static String productsAnswer(String idsJson) {
        List<Object> answer = new ArrayList<>();
        List<Object> ids;
        try {
            Object parsed = Json.parse(idsJson);
            ids = parsed instanceof List ? (List<Object>) parsed : new ArrayList<>();
        } catch (IllegalArgumentException e) {
            DesktopHost.info("store: bad product identifiers: " + e.getMessage());
            ids = new ArrayList<>();
        }
        Map<String, Map<String, Object>> all = products();
        for (Object id : ids) {
            Map<String, Object> p = id instanceof String ? all.get(id) : null;
            if (p == null) continue;
            Map<String, Object> one = new LinkedHashMap<>();
            for (String k : KEYS) one.put(k, p.get(k) instanceof String ? p.get(k) : "");
            answer.add(Json.write(one));
        }
        return Json.write(answer);
    }

    /** The purchase record for a product, or "" when nothing was bought. */
    static String purchase(String productId, String payload) {
        Map<String, Object> p = productId == null ? null : products().get(productId);
        if (p == null || Boolean.TRUE.equals(p.get("fail"))) return "";
        long n = orders.incrementAndGet();
        Map<String, Object> record = new LinkedHashMap<>();
        record.put("orderId", "DESKTOP." + System.currentTimeMillis() + "." + n);
        record.put("packageName", DesktopHost.appId);
        record.put("productId", productId);
        record.put("purchaseTime", (double) System.currentTimeMillis());
        record.put("purchaseState", 0.0);
        record.put("developerPayload", payload == null ? "" : payload);
        record.put("purchaseToken", "desktop-token-" + n);
        String text = Json.write(record);
        try {
            Files.createDirectories(DesktopHost.writable);
            Files.write(DesktopHost.writable.resolve(PURCHASE_LOG), (text + "\n").getBytes(StandardCharsets.UTF_8),
                        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        } catch (IOException e) {
            DesktopHost.info("store: cannot record the purchase: " + e.getMessage());
        }
        return text;
    }

    /** The consumption result for a purchase record. */
    @SuppressWarnings("unchecked")
    static String consume(String record) {
        Map<String, Object> r = (Map<String, Object>) Json.parse(record);
        Map<String, Object> result = new LinkedHashMap<>();
        result.put("productId", r.get("productId"));
        result.put("orderId", r.get("orderId"));
        result.put("result", "consumed");
        return Json.write(result);
    }
}
