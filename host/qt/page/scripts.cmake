# The scripts the Qt host puts into pages, relative to this folder: the host compiles them
# in, and the tests check them with node.
set(VYN_PAGE_SCRIPTS bridge.js relay.js call_wrapper.js folder_fetch.js no_select.js
  console_gate.js drag_regions.js files_dropped.js cookie_jar.js)
list(TRANSFORM VYN_PAGE_SCRIPTS PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
