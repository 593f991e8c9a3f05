# The hardening a Debian package is built with (dpkg-buildflags with hardening=+all): fortified
# libc calls, stack protector and clash protection, position-independent executables, and a
# relocation table made read-only at start.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
# Fortification needs the optimizer; a debug build without it would only warn. Both as options,
# in this order, after any the user's flags bring: a definition would come before the -U.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro,-z,now)
