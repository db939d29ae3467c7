/*
 * Looks a text up in Qt's installed translators at every call.
 */
#include "text.h"

#include <QCoreApplication>

QString CText::Text() const {
    return QCoreApplication::translate(context, source);
}

std::string CText::Utf8() const {
    return Text().toStdString();
}
