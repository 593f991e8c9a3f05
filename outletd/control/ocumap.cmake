# The control unit's register map and wire codec: plain data, shared by the driver and the
# control-unit simulator in sim/ocu.
include_guard(GLOBAL)

add_library(vt_outletd_ocumap STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ocuerrorcode.h ${CMAKE_CURRENT_LIST_DIR}/ocuerrorcode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocufirmwareversion.h ${CMAKE_CURRENT_LIST_DIR}/ocufirmwareversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocuframes.h ${CMAKE_CURRENT_LIST_DIR}/ocuframes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocuregistermap.h ${CMAKE_CURRENT_LIST_DIR}/ocuregistermap.cpp
)
target_include_directories(vt_outletd_ocumap PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_outletd_ocumap PUBLIC Qt6::Core)
