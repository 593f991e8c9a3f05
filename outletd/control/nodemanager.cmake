# The node-manager service behind /nodemanager with its adaptor, the ISO 15118 controller links
# and their share of start-up. It sits above charge control; no other library links it.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/charge.cmake)

set(nodemanager_generated)
# The adaptor from the same description as the station controller's proxy.
qt_add_dbus_adaptor(nodemanager_generated
    ${VT_INTERFACES_DIR}/com.orvex.slavecontroller.nodemanager.xml dbusnodemanager.h
    DbusNodeManager nodemanagerdbusadaptor NodeManagerDbusAdaptor)
vt_dbus_proxies(nodemanager_generated com.orvex.secc.setup INCLUDE secctypes.h)

add_library(vt_outletd_nodemanager STATIC
    ${CMAKE_CURRENT_LIST_DIR}/dbusnodemanager.h ${CMAKE_CURRENT_LIST_DIR}/dbusnodemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbusservicewaiter.h ${CMAKE_CURRENT_LIST_DIR}/dbusservicewaiter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nodemanagerstartup.h
    ${CMAKE_CURRENT_LIST_DIR}/nodemanagerstartup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/seccmanager.h ${CMAKE_CURRENT_LIST_DIR}/seccmanager.cpp
    ${nodemanager_generated}
)
# The generated adaptor too: tests export the service themselves.
target_include_directories(vt_outletd_nodemanager PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(vt_outletd_nodemanager
    PUBLIC Qt6::Core Qt6::DBus vt_outletd_charge vt_outletd_ocu vt_common_dbus)
