#pragma once
// The reactive UI runtime in one include.
//
//   namespace ui = bq::ui;
//   namespace h = bq::ui::html;
//
//   struct Theme { bool light = false; };          // a context is its own type
//   struct Item { int id; std::string text; };
//   struct TodoListProps {
//     std::string title;
//     bool operator==(const TodoListProps&) const = default;  // equal props: no render
//   };
//
//   ui::Element todo_list(ui::Cx& cx, const TodoListProps& props) {
//     auto theme = ui::use_context<ui::Signal<Theme>>(cx);    // provided higher up
//     auto items = ui::use_signal(cx, std::vector<Item>{});
//     auto draft = ui::use_signal(cx, std::string());
//     auto count = ui::use_memo(cx, [=] { return items.get().size(); });  // only new counts
//     ui::use_effect(cx, [=] { ui::eval_script(fmt::format("document.title = '{}';",
//                                                           count.get())); });
//     auto scope = cx.scope();                                 // tasks end with this component
//     return h::section(h::cls("card"), h::cls_if("light", theme.get().light),
//         h::h2(props.title),
//         h::input(h::value(draft.get()), h::placeholder("New item"),
//                  h::on_input([=](const ui::InputEvent& e) { draft.set(e.value); }),
//                  h::on_keydown([=](const ui::KeyEvent& e) {
//                    if (e.key != "Enter") return;
//                    items.write([&](auto& list) {
//                      list.push_back({int(list.size()), draft.peek()});
//                    });
//                    draft.set("");
//                  })),
//         h::ul(ui::each(items.get(), [](const Item& item) {
//           return h::li(h::key(std::to_string(item.id)), item.text);  // keyed by data
//         })),
//         h::button(h::on_click([=] {
//           ui::spawn(scope, [](ui::Signal<std::vector<Item>> items) -> ui::Task<> {
//             auto load = [] { return load_items(); };   // named: see task.hpp
//             auto loaded = co_await ui::run_blocking(load);  // on the pool
//             if (loaded) items.set(*loaded);            // back on the UI thread
//           }(items));
//         }), "Load"));
//   }
//   // In a parent: ui::component(todo_list, TodoListProps{.title = "Today"}).key("today")
#include "ui/component.hpp"
#include "ui/element.hpp"
#include "ui/page_handler.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"
