#include "shell/product.h"

namespace tonalith::shell {

const ProductConfig& shipped_product() {
  static const ProductConfig product{"QRVN Tonalith"};
  return product;
}

MenuConfig shipped_menu() {
  return MenuConfig{
      {{"looks", "Detach Look Library"}, {"develop", "Detach Develop Controls"}},
      true,
  };
}

}  // namespace tonalith::shell
