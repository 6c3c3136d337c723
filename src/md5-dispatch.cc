// The single place that picks the MD5 block function for this CPU.
#include "md5.h"

namespace hashwick {

Md5BlocksFn md5Blocks() {
  static const Md5BlocksFn chosen = md5BlocksPortable;
  return chosen;
}

}  // namespace hashwick
