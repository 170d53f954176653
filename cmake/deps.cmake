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

pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)

# libvips is linked only by the screenshot library (src/screenshots/image_ops.cpp
# is its one user), so that it can become a module loaded when an image is made.
# One interface target with every other outside library, so that a folder's library
# never has to know which of them its neighbours use.
add_library(bq_deps INTERFACE)
target_link_libraries(bq_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog CURL::libcurl
  OpenSSL::SSL OpenSSL::Crypto Boost::headers ICU::uc ICU::i18n Threads::Threads
  PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::SECRET
  PkgConfig::FREETYPE PkgConfig::LIBZIP PkgConfig::PLIST PkgConfig::TOMLPP)
target_compile_definitions(bq_deps INTERFACE
  BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL
  BQ_VERSION="${PROJECT_VERSION}" BQ_DEFAULT_MAKER_URL="${BQ_MAKER_URL}")
target_include_directories(bq_deps INTERFACE ${CMAKE_SOURCE_DIR}/src)
