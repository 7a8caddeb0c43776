#include "exec/store.h"

namespace zek {

StoreWatch gStoreWatch;

}  // namespace zek
