#pragma once

#include "PlimLanguage.h"
#include "PlimPaths.h"

#include <QLatin1String>
#include <QVariant>

// Writes the interface-language preference straight into the user defaults, as another
// program or an older version would (an invalid value removes it), bypassing the setters
// and their notification.
inline void storeLanguagePreference(const QVariant& value)
{
    auto defaults = PlimPaths::userDefaults(PlimPaths::defaultsApplicationName());
    if (value.isValid())
        defaults->setValue(QLatin1String(PlimLanguage::defaultsKey), value);
    else
        defaults->remove(QLatin1String(PlimLanguage::defaultsKey));
    defaults->sync();
}
