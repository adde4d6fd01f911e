#pragma once

#include <QByteArray>

// `document` (ASCII markup) as a UTF-7 document: an XML declaration that names UTF-7 (in
// place of the one it had), "+" written "+-", and every "=", "&" and the "<" of every "<!"
// written in UTF-7's base64 form ("+AD0-", "+ACY-", "+ADw-"), which a scan of the bytes does
// not see as markup but the XML reader decodes to the same characters.
inline QByteArray xmlInUtf7(QByteArray document)
{
    if (document.startsWith("<?xml")) {
        document = document.sliced(document.indexOf("?>") + 2);
    }
    document.replace("+", "+-").replace("<!", "+ADw-!").replace("=", "+AD0-").replace("&", "+ACY-");
    return "<?xml version=\"1.0\" encoding=\"utf-7\"?>" + document;
}
