// Overtonestep: a constant pitch offset that moves a note to a chosen harmonic.
#pragma once

#include "TQModule_base.h"

// Writes log2(n)/10 for the chosen harmonic n (0 standing for the
// sub-octave) on every output sample; added to a pitch control in the
// 0.1-per-octave convention it transposes the note to that harmonic. The
// offsets are a table of constants so that every target writes the same
// bits without a logarithm at run time. Because the output only changes with
// the choice, the module writes for one full block after a change and then
// asks the host to sleep.
//
// A host that reports fewer pins than described gets a silent module that
// transmits nothing: the output pin it would announce does not exist.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context);
  ~Module() override = default;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;

  void TQ_CDECL process_write_offset(int32_t start, int32_t count);
  void TQ_CDECL process_write_offset_then_sleep(int32_t start, int32_t count);
  void TQ_CDECL process_silence(int32_t start, int32_t count);

 private:
  bool HasAllPins() const;

  int16_t harmonic_index = 0;
  float* out_pitch = nullptr;
  int16_t last_harmonic = 0;  // the choice whose offset was last written
  int32_t static_count = 0;   // samples left before the sleep request
};
