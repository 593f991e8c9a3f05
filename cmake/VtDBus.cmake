# D-Bus interfaces are written once as introspection XML in interfaces/; proxies for the
# programs and adaptors for the stand-ins are generated from the same files.
set(VT_INTERFACES_DIR ${CMAKE_SOURCE_DIR}/interfaces)

# Turns "com.orvex.Diagnostics" into "comorvexdiagnostics" (the generated class is
# ComOrvexDiagnosticsInterface / ...Adaptor, the header its lower-case name).
function(_vt_iface_stem xml out)
    get_filename_component(name ${xml} NAME_WE)
    get_filename_component(full ${xml} NAME)
    string(REGEX REPLACE "\\.xml$" "" full ${full})
    string(REPLACE "." "" stem ${full})
    string(TOLOWER ${stem} stem)
    set(${out} ${stem} PARENT_SCOPE)
endfunction()

# vt_dbus_proxies(<var> <iface>... [INCLUDE header]) : client proxies for interfaces/<iface>.xml
function(vt_dbus_proxies var)
    cmake_parse_arguments(ARG "" "INCLUDE" "" ${ARGN})
    set(out)
    foreach(iface ${ARG_UNPARSED_ARGUMENTS})
        set(xml ${VT_INTERFACES_DIR}/${iface}.xml)
        _vt_iface_stem(${xml} stem)
        if(ARG_INCLUDE)
            set_source_files_properties(${xml} PROPERTIES INCLUDE ${ARG_INCLUDE})
        endif()
        qt_add_dbus_interface(out ${xml} ${stem}interface)
    endforeach()
    set(${var} ${${var}} ${out} PARENT_SCOPE)
endfunction()

# vt_dbus_adaptor(<var> <iface> <parent header> <parent class> [INCLUDE header])
function(vt_dbus_adaptor var iface parent_header parent_class)
    cmake_parse_arguments(ARG "" "INCLUDE" "" ${ARGN})
    set(xml ${VT_INTERFACES_DIR}/${iface}.xml)
    _vt_iface_stem(${xml} stem)
    if(ARG_INCLUDE)
        set_source_files_properties(${xml} PROPERTIES INCLUDE ${ARG_INCLUDE})
    endif()
    set(out)
    qt_add_dbus_adaptor(out ${xml} ${parent_header} ${parent_class} ${stem}adaptor)
    set(${var} ${${var}} ${out} PARENT_SCOPE)
endfunction()
