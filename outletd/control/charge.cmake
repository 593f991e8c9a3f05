# Charge control of the outlets: the charge controller with its supervision, status and
# commands, the outlet alarm set, the LED link and the platform drivers. It sits above the
# control and metering libraries; neither links it.
include_guard(GLOBAL)

add_library(vt_outletd_charge STATIC
    ${CMAKE_CURRENT_LIST_DIR}/alarmstatus.h ${CMAKE_CURRENT_LIST_DIR}/alarmstatus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chargecontroller.h ${CMAKE_CURRENT_LIST_DIR}/chargecontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chargedurations.h ${CMAKE_CURRENT_LIST_DIR}/chargedurations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpstate.h
    ${CMAKE_CURRENT_LIST_DIR}/led.h ${CMAKE_CURRENT_LIST_DIR}/led.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platformdemo.h ${CMAKE_CURRENT_LIST_DIR}/platformdemo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platformdriver.h ${CMAKE_CURRENT_LIST_DIR}/platformdriver.cpp
)
target_include_directories(vt_outletd_charge PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_outletd_charge
    PUBLIC Qt6::Core Qt6::StateMachine vt_outletd_control vt_outletd_metering
    PRIVATE Qt6::DBus vt_ledmanager_proxies)
