# Fails when a pure library uses anything of the machine: run by CMake after the library is
# built (`cmake -DNM=nm -DLIBRARY=lib.a -DUSES=namespace|namespace -P`).
#
# Every symbol the library's objects need from outside must be one of the library's own, one
# in the namespaces USES names (the pure libraries it links, which pass this check in their
# own turn), or one of the pure parts of the C and C++ runtime allowed below. Anything else
# fails: a clock (std::chrono's clocks, time, clock_gettime), a thread, a lock or a sleep, a
# file, a stream or a folder (fstream, std::cout, stdio, std::filesystem), the environment
# (getenv), a process or a signal, and any other call of the C library or the system. The list
# allows rather than forbids, so that no call gets through for being missing from it.
cmake_minimum_required(VERSION 3.25)

set(allowed
    # memory and C strings: what the compiler emits for copies and comparisons
    "^(memcpy|memmove|memset|memcmp|memchr|bcmp|strlen|strcmp|strncmp)$"
    # arithmetic
    "^(l?l?round|sqrt|floor|ceil|trunc|fmod|pow|exp|log|log2|log10|sin|cos|tan|atan2|hypot|fabs)[fl]?$"
    # allocation, exceptions, static locals and unwinding
    "^operator (new|delete)(<>)?\\("
    "^__cxa_(allocate_exception|free_exception|throw|rethrow|begin_catch|end_catch|guard_acquire|guard_release|guard_abort|pure_virtual|deleted_virtual|bad_cast|bad_typeid|atexit)$"
    "^(_Unwind_Resume|__gxx_personality_v0|__dso_handle|__stack_chk_fail|__assert_fail)$"
    # the linker's table of addresses in position-independent code
    "^_GLOBAL_OFFSET_TABLE_$"
    "^std::(terminate|__throw_[a-z_]+|__glibcxx_assert_fail)\\("
    "^((typeinfo|typeinfo name|vtable) for )?std::(exception|bad_alloc|bad_array_new_length|logic_error|length_error|out_of_range|invalid_argument|domain_error|runtime_error|range_error|overflow_error|underflow_error|bad_cast|bad_optional_access|bad_variant_access|bad_function_call)(::|$)"
    "^(typeinfo|vtable) for __cxxabiv1::__[a-z_]+$"
    # the compiled parts of strings, containers and number formatting
    "^std::(__cxx11::)?basic_string<char, std::char_traits<char>, std::allocator<char> ?>::"
    "^std::allocator<char>::"
    "^std::(_Rb_tree_[a-z_]+|_Hash_bytes|__detail::_Prime_rehash_policy::|__detail::_List_node_base::)"
    "^std::(to_chars|from_chars)\\("
    # what the sanitizer and fuzzer builds add
    "^__(asan|ubsan|lsan|sanitizer|sancov)_"
    "^__(start|stop)___sancov_")

# The symbols of the archive's objects, demangled, one a line; llvm-nm adds a heading and a
# blank line for each object, which carry no symbol.
function(symbols_of library which out)
  execute_process(COMMAND ${NM} ${which} --demangle --format=just-symbols ${library}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  # A bracket would join list items in CMake: the symbols are matched with "<>" for "[]".
  string(REPLACE "[" "<" listing "${listing}")
  string(REPLACE "]" ">" listing "${listing}")
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  list(FILTER lines EXCLUDE REGEX "^$|\\.o:$")
  list(REMOVE_DUPLICATES lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

symbols_of(${LIBRARY} --undefined-only needed)
symbols_of(${LIBRARY} --defined-only own)
if(own)
  list(REMOVE_ITEM needed ${own})
endif()

if(USES)
  list(APPEND allowed "^((typeinfo|typeinfo name|vtable) for )?(${USES})::")
endif()

set(found "")
foreach(symbol IN LISTS needed)
  set(pure OFF)
  foreach(pattern IN LISTS allowed)
    if(symbol MATCHES "${pattern}")
      set(pure ON)
      break()
    endif()
  endforeach()
  if(NOT pure)
    list(APPEND found "${symbol}")
  endif()
endforeach()

get_filename_component(name ${LIBRARY} NAME)
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "${name} is pure, yet calls what is not:\n  ${listed}")
endif()
