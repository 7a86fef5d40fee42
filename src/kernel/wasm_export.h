// How a function of the kernels becomes an entry point of their WebAssembly
// module; natively it is a plain C function, which the unit tests call.
#pragma once

#if defined(__wasm__)
#define TN_EXPORT(name) extern "C" __attribute__((export_name(name)))
#else
#define TN_EXPORT(name) extern "C"
#endif
