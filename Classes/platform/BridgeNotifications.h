#pragma once
// Notifications the Java bridge posts when the Java part answers. Both sides take the names
// from here, so a misspelt name fails to compile instead of never arriving.
constexpr const char* kNotificationCopyAssetResCompleted = "NotificationCopyAssetResCompleted";
constexpr const char* kNotificationFetchProductsDataCompleted = "NotificationFetchProductsDataCompleted";
constexpr const char* kNotificationPurchaseProductCompleted = "NotificationPurchaseProductCompleted";
constexpr const char* kNotificationTransactionCompleted = "NotificationTransactionCompleted";
