// A float function sampled once, at load time, and read back by interpolation.
//
// The process-wide tables keep their samples in static arrays and are built when the
// program is loaded, so no render can meet a table that is missing or half made.
#pragma once

namespace vellicor {

class KyLookupTable {
 public:
  using Function = float (*)(float);

  // n samples of f over [low, high] in memory of the table's own; throws KyErr 1 when
  // none can be had, so a table that exists always has its samples.
  KyLookupTable(int n, float low, float high, Function f);
  // The same in `storage` (n floats), which the table fills and never frees. Allocates
  // nothing, so it cannot fail.
  KyLookupTable(float* storage, int n, float low, float high, Function f);
  virtual ~KyLookupTable();
  KyLookupTable(const KyLookupTable&) = delete;
  KyLookupTable& operator=(const KyLookupTable&) = delete;

  // Linearly interpolated value at x, for x in [low, high].
  virtual float Lookup(float x) const;
  // The sample nearest to x.
  float LookupNearest(float x) const;

  float* values = nullptr;  // the samples, owned
  float low = 0;            // first sample position
  float high = 0;           // last sample position
  float lastIndex = 0;      // number of samples - 1
  float scale = 0;          // samples per unit of x

 private:
  void Sample(int n, Function f);
  bool ownsValues_ = false;
};

// Cosine and sine of an angle in degrees; the angle is wrapped into [0, 360) first.
class KyCosineTable : public KyLookupTable {
 public:
  KyCosineTable();
  explicit KyCosineTable(float (&storage)[360]);
  float Lookup(float degrees) const override;
};

class KySineTable : public KyLookupTable {
 public:
  KySineTable();
  explicit KySineTable(float (&storage)[360]);
  float Lookup(float degrees) const override;
};

// The process-wide tables, built when the program is loaded.
const KyCosineTable& CosineTable();
const KySineTable& SineTable();

}  // namespace vellicor
