# The control-unit driver: it runs on the Modbus channels of the metering library and sits below
# the platform driver, so it is a library of its own that start-up does not link.
include_guard(GLOBAL)

add_library(vt_outletd_ocu STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ocucpmodelink.h
    ${CMAKE_CURRENT_LIST_DIR}/ocudriver.h ${CMAKE_CURRENT_LIST_DIR}/ocudriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocudrivertypes.h ${CMAKE_CURRENT_LIST_DIR}/ocudrivertypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocufirmware.h ${CMAKE_CURRENT_LIST_DIR}/ocufirmware.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocufirmwaretransfer.h
    ${CMAKE_CURRENT_LIST_DIR}/ocufirmwaretransfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocustatus.cpp
)
target_include_directories(vt_outletd_ocu PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_outletd_ocu
    PUBLIC Qt6::Core vt_outletd_control vt_outletd_metering vt_outletd_ocumap)
