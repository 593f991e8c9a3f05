# Charge control of the outlets: the charge controller with its supervision, status and
# commands, the demonstration and control-unit controllers, the outlet alarm set, the LED link,
# the platform drivers, the station-controller and display links and charge control's share of
# start-up. It sits above the control, metering and control-unit libraries; none links it.
include_guard(GLOBAL)

add_library(vt_outletd_charge STATIC
    ${CMAKE_CURRENT_LIST_DIR}/alarmstatus.h ${CMAKE_CURRENT_LIST_DIR}/alarmstatus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chargecontroller.h ${CMAKE_CURRENT_LIST_DIR}/chargecontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chargedurations.h ${CMAKE_CURRENT_LIST_DIR}/chargedurations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chargestartup.h ${CMAKE_CURRENT_LIST_DIR}/chargestartup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpstate.h
    ${CMAKE_CURRENT_LIST_DIR}/demochargecontroller.h
    ${CMAKE_CURRENT_LIST_DIR}/demochargecontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/led.h ${CMAKE_CURRENT_LIST_DIR}/led.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocuchargecontroller.h
    ${CMAKE_CURRENT_LIST_DIR}/ocuchargecontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platformdemo.h ${CMAKE_CURRENT_LIST_DIR}/platformdemo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platformdriver.h ${CMAKE_CURRENT_LIST_DIR}/platformdriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platformocubased.h ${CMAKE_CURRENT_LIST_DIR}/platformocubased.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vantreldbusinterface.h
    ${CMAKE_CURRENT_LIST_DIR}/vantreldbusinterface.cpp
)
target_include_directories(vt_outletd_charge PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_outletd_charge
    PUBLIC Qt6::Core Qt6::StateMachine vt_outletd_control vt_outletd_metering vt_outletd_ocu
    PRIVATE Qt6::DBus vt_ledmanager_proxies vt_outletd_link_proxies)
