#pragma once

/// Marks a class or function as part of the public interface of libvrn. The library builds with
/// hidden visibility, so only what carries this mark is exported from the shared object.
#define VRN_EXPORT __attribute__((visibility("default")))
