# Every outside library comes from a Debian package (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)

# One interface target with the outside libraries that every program may load
# at start, so that a folder's library never has to know which of them its
# neighbours use. The heavy ones have their own: GTK and WebKitGTK
# (bq_deps_gtk) are linked only by the window module, which the program loads to
# show its window, libvips (bq_deps_vips) only by the image code, FreeType,
# HarfBuzz and fontconfig (bq_deps_captions) only by the caption module, GLib,
# GIO and libsecret (bq_deps_desktop) only by the desktop module, and libcurl
# only by the HTTP module (src/CMakeLists.txt).
add_library(bq_deps INTERFACE)
target_link_libraries(bq_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
  OpenSSL::SSL OpenSSL::Crypto Boost::headers ICU::uc ICU::i18n Threads::Threads
  ZLIB::ZLIB
  PkgConfig::LIBZIP PkgConfig::PLIST PkgConfig::TOMLPP ${CMAKE_DL_LIBS})
add_library(bq_deps_gtk INTERFACE)
target_link_libraries(bq_deps_gtk INTERFACE PkgConfig::GTK PkgConfig::WEBKIT)
add_library(bq_deps_desktop INTERFACE)
target_link_libraries(bq_deps_desktop INTERFACE PkgConfig::GIO PkgConfig::SECRET)
add_library(bq_deps_vips INTERFACE)
target_link_libraries(bq_deps_vips INTERFACE PkgConfig::VIPS)
add_library(bq_deps_captions INTERFACE)
target_link_libraries(bq_deps_captions INTERFACE PkgConfig::FREETYPE PkgConfig::HARFBUZZ
  PkgConfig::FONTCONFIG)
target_compile_definitions(bq_deps INTERFACE
  BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL
  BQ_VERSION="${PROJECT_VERSION}" BQ_DEFAULT_MAKER_URL="${BQ_MAKER_URL}")
target_include_directories(bq_deps INTERFACE ${CMAKE_SOURCE_DIR}/src)
