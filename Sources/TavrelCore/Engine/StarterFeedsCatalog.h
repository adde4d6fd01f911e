#pragma once

#include "FeedSubscription.h"
#include "PlimLanguage.h"
#include "ReadingItem.h"

#include <QList>

// The content of a new library: the starter subscriptions and the welcome guide article.
// Built fresh on every call; nothing is stored here.
namespace StarterFeedsCatalog {

// The guid of the welcome guide item.
inline constexpr const char* welcomeGuideGUID = "tavrel://welcome-guide-v1";

// Six subscriptions (a language blog, Apple and tech news, science), each with a new id
// and marked as a starter feed.
QList<FeedSubscription> defaultStarterFeeds();

// The starred welcome article introducing the application, in `language`.
ReadingItem welcomeGuideItem(PlimLanguage language);

} // namespace StarterFeedsCatalog
