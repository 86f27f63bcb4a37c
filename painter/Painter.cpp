#include "painter/Painter.h"

namespace vellicor {

Painter::Painter() = default;

Painter::~Painter() { ReleaseAnalysis(); FreeStrokes(); }

void Painter::ReleaseAnalysis() {}

void Painter::SetCanvas(KyImage* canvasImage, int) {
  if (canvasImage == nullptr || canvasImage->channels != 4 || canvasImage->pixelType != UChar)
    throw KyErrCanvas;
  canvas = canvasImage;
}

void Painter::PaintFrame(const KyImage*, const PainterSettings& newSettings,
                         ProgressReporter*, ProgressReporter*) {
  settings = newSettings;
}

void Painter::ResetBrushes() { familyBrushCount = 0; }

void Painter::FreeStrokes() {
  FreeMemory(strokes);
  strokes = nullptr;
  strokeCount = strokeCapacity = 0;
}

void Painter::SetFirstFrame(int value) { firstFrame = value; }

void Painter::AllocateStrokes(int, int) {}
void Painter::AdvectStrokes(const KyImage&) {}
void Painter::CullStrokes(KyImage&) {}
void Painter::AdjustTargetLengths() {}
void Painter::UpdateStrokes() {}
void Painter::PlaceStrokes() {}
void Painter::StampCoverage(KyImage&, const Stroke&, float, float, float) const {}
void Painter::InitStroke(Stroke&, float, float) {}
void Painter::InitStrokeWithColour(Stroke&, float, float) {}
void Painter::RegisterFamilyIfNeeded() {}
void Painter::RenderStrokes() {}
void Painter::PaintOneStroke(Stroke&, PaintContext&) {}

void LuminanceOperation::Apply(uint8_t*, const uint8_t*) {}
void FloatToUShortOperation::Apply(uint8_t*, const uint8_t*) {}
void SubrangeReporter::Report(float fraction) {
  if (outer != nullptr) outer->Report(lo + (hi - lo) * fraction);
}

}  // namespace vellicor
