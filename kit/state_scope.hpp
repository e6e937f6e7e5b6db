// A second handle beside the one in use. The kit reads one image at a time:
// its records (status and switches, the strip layer, the decoders' buffers)
// are kit-wide, and opening a handle resets them. While a KitStateScope
// lives, the code inside it works on records of its own: the same status,
// handler and switches, an empty strip layer and empty decoder buffers.
// When the scope ends, what that code left in them is released (its
// temporary strip file removed) and the records that were in place before
// are back, untouched. One scope at a time.
#pragma once

class KitStateScope {
   public:
    KitStateScope();
    ~KitStateScope();
    KitStateScope(const KitStateScope&) = delete;
    KitStateScope& operator=(const KitStateScope&) = delete;
};
