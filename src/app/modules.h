#pragma once
// The one list of the program's modules.

#include <span>

#include "base/record.h"
#include "http/module.h"

namespace pellix::app {

// Every module, in start-up order: a module's schema step finds the tables
// of the modules before it, and its routes come after theirs.
std::span<const http::Module* const> modules();

// Registers the modules' hooks, and hands their default settings and schema
// steps to the store, so that every initialize_db (start-up, restore, factory
// reset) runs them.
void register_module_steps();

// The screens of every module, in order, as the front end reads them:
// [{"id", "label", "area", "profiles", "setting"}].
Record screens_record();

}  // namespace pellix::app
