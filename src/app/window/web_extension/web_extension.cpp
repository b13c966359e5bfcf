// Loaded by the engine into the window's web process, where the page runs:
// there the allocator's thread is set to rest as it is in the window's own
// process (see allocator_rest.h). It does nothing else.

#include <gmodule.h>

#include "app/window/allocator_rest.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(void* /*extension*/) {
  sarvik::window::let_allocator_rest();
}
