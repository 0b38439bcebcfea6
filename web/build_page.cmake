# Puts the page together: the HTML template with the style sheet, the script
# joined from the modules and the WebAssembly module inlined, and a
# Content-Security-Policy that lets exactly that style and script run. Run as
#   cmake -DTEMPLATE=... -DSTYLE=... -DMODULE_DIR=... -DMODULES=a,b,... -DMODULE=... -DSAMPLE=...
#     -DOUTPUT=... -DVERSION=... -P build_page.cmake
# with MODULES the script's modules in MODULE_DIR, each after those it
# imports (join_modules.cmake), and SAMPLE the GIF the page offers to try.

foreach(name TEMPLATE STYLE MODULE_DIR MODULES MODULE SAMPLE OUTPUT VERSION)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "build_page.cmake needs -D${name}=...")
  endif()
endforeach()

# Base64 of bytes given in hexadecimal, three bytes (six digits) at a time,
# over slices of the text so that no step walks the whole of it.
function(base64_of_hex hex result)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(encoded "")
  set(rest "${hex}")
  while(length GREATER 0)
    if(length GREATER 6000)
      string(SUBSTRING "${rest}" 0 6000 slice)
      string(SUBSTRING "${rest}" 6000 -1 rest)
    else()
      set(slice "${rest}")
      set(rest "")
    endif()
    string(LENGTH "${slice}" slice_length)
    math(EXPR length "${length} - ${slice_length}")
    set(at 0)
    while(at LESS slice_length)
      math(EXPR left "${slice_length} - ${at}")
      if(left GREATER_EQUAL 6)
        set(take 6)
      else()
        set(take ${left})
      endif()
      string(SUBSTRING "${slice}" ${at} ${take} group)
      math(EXPR at "${at} + ${take}")
      math(EXPR bytes "${take} / 2")
      # Padded with zero bytes to three, as base64 does.
      while(take LESS 6)
        string(APPEND group "00")
        math(EXPR take "${take} + 2")
      endwhile()
      math(EXPR value "0x${group}")
      math(EXPR c0 "(${value} >> 18) & 63")
      math(EXPR c1 "(${value} >> 12) & 63")
      math(EXPR c2 "(${value} >> 6) & 63")
      math(EXPR c3 "${value} & 63")
      string(SUBSTRING "${alphabet}" ${c0} 1 d0)
      string(SUBSTRING "${alphabet}" ${c1} 1 d1)
      string(SUBSTRING "${alphabet}" ${c2} 1 d2)
      string(SUBSTRING "${alphabet}" ${c3} 1 d3)
      if(bytes EQUAL 1)
        string(APPEND encoded "${d0}${d1}==")
      elseif(bytes EQUAL 2)
        string(APPEND encoded "${d0}${d1}${d2}=")
      else()
        string(APPEND encoded "${d0}${d1}${d2}${d3}")
      endif()
    endwhile()
  endwhile()
  set(${result} "${encoded}" PARENT_SCOPE)
endfunction()

# The value of a CSP source that lets exactly this text run.
function(csp_hash text result)
  string(SHA256 digest "${text}")
  base64_of_hex("${digest}" encoded)
  set(${result} "'sha256-${encoded}'" PARENT_SCOPE)
endfunction()

file(READ "${MODULE}" module_hex HEX)
base64_of_hex("${module_hex}" module_base64)
file(READ "${SAMPLE}" sample_hex HEX)
base64_of_hex("${sample_hex}" sample_base64)

include("${CMAKE_CURRENT_LIST_DIR}/join_modules.cmake")
string(REPLACE "," ";" modules "${MODULES}")
join_modules("${MODULE_DIR}" "${modules}" joined)

file(READ "${TEMPLATE}" page)
file(READ "${STYLE}" style)
set(script "\"use strict\";
// The page around the WebAssembly module, joined from the modules of the
// source tree's web/ folder, each after those it imports.
(() => {${joined}})();
")
string(REPLACE "@SHEERDOT_MODULE@" "${module_base64}" script "${script}")
string(REPLACE "@SHEERDOT_SAMPLE@" "${sample_base64}" script "${script}")
string(FIND "${script}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "the page's script holds </script, which would end the inlined script")
endif()
csp_hash("${style}" style_hash)
csp_hash("${script}" script_hash)

string(REPLACE "@SHEERDOT_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@SHEERDOT_STYLE_HASH@" "${style_hash}" page "${page}")
string(REPLACE "@SHEERDOT_SCRIPT_HASH@" "${script_hash}" page "${page}")
string(REPLACE "@SHEERDOT_STYLE@" "${style}" page "${page}")
string(REPLACE "@SHEERDOT_SCRIPT@" "${script}" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
