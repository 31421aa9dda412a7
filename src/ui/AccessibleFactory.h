#pragma once

#include <QAccessible>

// Makes every `Widget` answer a screen reader through `Accessible` (made
// from the widget) in place of Qt's own interface. Install it before the
// first widget is asked for its interface.
template <class Widget, class Accessible>
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(Widget::staticMetaObject.className()))
        if (auto* widget = qobject_cast<Widget*>(object))
            return new Accessible(widget);
    return nullptr;
}

template <class Widget, class Accessible> void installAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFactory<Widget, Accessible>);
        return true;
    }();
    (void)installed;
}
