#pragma once

// What the store calls of the menu commands. The commands are built above the store, so they
// install their action here when they are made; until then the slot is empty.

#include <functional>

namespace quillary::library_store {

class BookCommands {
public:
    // Brings a library window forward, or opens one when none can answer a request to show a
    // book. Process-wide; installed and called on the main thread. An empty function removes it.
    static void installLibraryWindowHook(std::function<void()> hook);
    // Calls the installed action; answers whether there was one.
    static bool callLibraryWindowHook();
};

}  // namespace quillary::library_store
