#pragma once
#include <functional>

class QObject;

namespace vtl {

// Runs `then` (on the GUI thread, while `context` lives) once the toolkit knows where the
// keyboard focus is. It learns that the focus left our windows only a while after the server
// moved it (in case another of ours takes it), and then closes every menu that is open: a
// menu opened in between would show and vanish at once. Runs `then` at once where nothing is
// pending, which is nearly always.
void whenFocusSettled(QObject* context, std::function<void()> then);

}  // namespace vtl
