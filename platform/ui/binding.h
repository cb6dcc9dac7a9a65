#pragma once

// Thin widgets over view models: a widget shows a model's Property and forwards input to the
// model, holding no library data itself. A binding lives as long as the widget: its subscription
// is kept in the widget's object data and ends when GTK finalises the widget.

#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/async/property.h"

namespace quillary::ui {

// Keeps the subscription until the widget goes.
void keepWithWidget(Gtk::Widget& widget, Subscription subscription);

// Calls `show` with the property's value now and after every change, while the widget lives.
template <class T>
void bindProperty(Gtk::Widget& widget, Property<T>& property, std::function<void(const T&)> show) {
    show(property.get());
    keepWithWidget(widget, property.observe(std::move(show)));
}

}  // namespace quillary::ui
