// The storage side of the stand-in's kernel: the replay-protected device
// (kernel calls -35 to -44 and the -121 query), the software fuses (-9,
// -10) and the storage listener 0x2001, all kept in the state directory.
#pragma once

namespace vesk::kernel {

class Kernel;

// Registers the storage kernel calls and the storage listener; called once
// by every Kernel as it boots.
void register_storage_services(Kernel &k);

}  // namespace vesk::kernel
