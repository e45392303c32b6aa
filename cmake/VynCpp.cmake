# The C++ API (include/vynwebview.hpp): a header-only target over the shared library and
# nlohmann::json. Installed, find_package(vynwebview) gives it as vynwebview::cpp.
#
# nlohmann::json is header-only and the same for every target, so a cross build uses the
# build machine's copy: its headers alone are put into a folder of the build tree, since
# the build machine's include directory must not reach a cross compiler.
find_package(nlohmann_json 3.10 QUIET)
if(NOT nlohmann_json_FOUND AND CMAKE_CROSSCOMPILING)
  find_path(VYN_NLOHMANN_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(VYN_NLOHMANN_INCLUDE_DIR)
    file(COPY ${VYN_NLOHMANN_INCLUDE_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/nlohmann-include)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/nlohmann-include)
    set(nlohmann_json_FOUND TRUE)
  endif()
endif()
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "nlohmann::json not found (Debian: nlohmann-json3-dev; scripts/setup-debian "
    "installs it): the C++ API needs it")
endif()

add_library(vynwebview_cpp INTERFACE)
add_library(vynwebview::cpp ALIAS vynwebview_cpp)
target_link_libraries(vynwebview_cpp INTERFACE vynwebview nlohmann_json::nlohmann_json)
target_compile_features(vynwebview_cpp INTERFACE cxx_std_17)
set_target_properties(vynwebview_cpp PROPERTIES EXPORT_NAME cpp)
# Installed, the App finds the installed host when neither AppOptions::host nor
# VYN_WEBVIEW_PRG names one.
include(GNUInstallDirs)
target_compile_definitions(vynwebview_cpp INTERFACE
  "$<INSTALL_INTERFACE:VYNWEBVIEW_INSTALLED_HOST=\"$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBEXECDIR}/vynwebview/vynwebview_prg${CMAKE_EXECUTABLE_SUFFIX}\">")
