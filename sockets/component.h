#pragma once

namespace pixreel {

enum TComponentStateFlag : unsigned { csLoading = 1u, csDesigning = 2u };

// The little of a toolkit component that the sockets need: an owner and the
// loading / design-mode state that makes property writes only record values.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr) : Owner(AOwner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* const Owner;
  unsigned ComponentState = 0;

  void BeginLoading() { ComponentState |= csLoading; }
  // Ends loading and runs the after-loading notification.
  void EndLoading() {
    ComponentState &= ~csLoading;
    Loaded();
  }

 protected:
  virtual void Loaded() {}
};

}  // namespace pixreel
