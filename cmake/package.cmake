# The Debian package (`make package`): what `cmake --install` puts under /usr, with the run-time
# packages of scripts/install-deps as its dependencies.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/install-deps --runtime
  OUTPUT_VARIABLE pv_runtime_packages OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# A change of the list configures anew, so the package never carries an old one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/install-deps)
string(REPLACE "," ", " pv_runtime_packages "${pv_runtime_packages}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plovan-studio)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Druckmotive, Mockups und Social-Media-Bilder vorbereiten")
set(CPACK_PACKAGE_DESCRIPTION
  "Plovan Studio prüft Druckdateien, setzt Motive auf Mockups und macht daraus Bilder für soziale Netzwerke.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwick <studio@tarnwick.de>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PV_PRODUCT_SITE})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${pv_runtime_packages}")
include(CPack)
