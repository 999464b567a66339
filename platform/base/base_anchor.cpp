// The base area is mostly headers; this unit gives the library a body until it has sources of its own.
namespace sim { void BaseAnchor() {} }
