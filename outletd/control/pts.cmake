# The production-test mode: the RS-485 loop test at /pts with its adaptor. It opens the Modbus
# lines itself, so it sits above metering; only the daemon's entry links it.
include_guard(GLOBAL)

set(pts_generated)
qt_add_dbus_adaptor(pts_generated ${VT_INTERFACES_DIR}/com.orvex.portvane.pts.xml pts.h Pts
    ptsadaptor PtsAdaptor)

add_library(vt_outletd_pts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/pts.h ${CMAKE_CURRENT_LIST_DIR}/pts.cpp
    ${pts_generated}
)
target_include_directories(vt_outletd_pts PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(vt_outletd_pts
    PUBLIC Qt6::Core Qt6::DBus vt_outletd_control vt_outletd_metering PkgConfig::MODBUS)
