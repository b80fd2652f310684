#pragma once
// zlib's windows and tables hold plaintext: these allocators cleanse every block zlib frees.
// Signatures as zlib's alloc_func and free_func.

namespace dolbrix {

void* zlib_secure_alloc(void* opaque, unsigned items, unsigned size);
void zlib_secure_free(void* opaque, void* address);

}  // namespace dolbrix
