// job: one ConvertJob through the client library and a conversion server, with its progress.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "hiveconvert/hiveconvert.h"
#include "pellmill/core/tags.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/paths.h"

namespace pellmill::cli {

// Parses and checks everything first, then copies it into one ConvertJob, and only then starts the
// listener and the conversion object. Errors in the arguments return UsageError; texts too long
// for the job and failed conversions return kExitFailed.
int JobCommand(const std::vector<std::string>& args) {
  ConvertJob job;
  // Later steps rely on the zeros: outputKind 0 means that no kind was recognised, and the paths
  // and the extra text are copied without a terminator, which these bytes supply.
  std::memset(&job, 0, sizeof job);
  job.rateCode = 128;
  job.hostValue = 1;
  // -1 stands for an option that was not given. Zero can't serve for that, because it is a real
  // value for the rate and channels of FLAC.
  long rate = -1, channels = -1, bits = -1, rate_code = -1;
  std::string kind, extra;
  core::SongTags tags;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Holds i by reference, so reading a value also moves the loop past it.
    auto value = [&](std::string* out) { return OptionValue(args, i, out); };
    std::string v;
    if (a == "--kind") {
      if (!value(&kind)) return UsageError("--kind needs a value");
    } else if (a == "--rate") {
      // Zero passes here, whatever the kind, because --kind may come later on the command line.
      // The check against FLAC waits until all arguments are read.
      if (!value(&v) || !ParseNumber(v, 0, 384000, &rate))
        return UsageError("--rate needs a sample rate in Hz");
    } else if (a == "--channels") {
      if (!value(&v) || !ParseNumber(v, 0, 2, &channels)) return UsageError("--channels is 1 or 2");
    } else if (a == "--bits") {
      // The range alone would let through values such as 12, hence the two exact comparisons.
      if (!value(&v) || !ParseNumber(v, 8, 16, &bits) || (bits != 8 && bits != 16)) {
        return UsageError("--bits is 8 or 16");
      }
    } else if (a == "--rate-code") {
      if (!value(&v) || !ParseNumber(v, 0, 100000, &rate_code))
        return UsageError("--rate-code needs a number");
    } else if (a == "--resampler") {
      if (!value(&v) || (v != "nearest" && v != "hq")) {
        return UsageError("--resampler is nearest or hq");
      }
      if (v == "hq") job.reserved |= CONVERT_JOB_OPTION_HQ_RESAMPLE;
    } else if (a == "--extra") {
      if (!value(&extra)) return UsageError("--extra needs a text");
    } else if (a == "--tag") {
      // NAME=TEXT: the song's tags, which the job carries in its tag block.
      const std::pair<const char*, std::string*> names[] = {
          {"title", &tags.title},     {"artist", &tags.artist},      {"album", &tags.album},
          {"genre", &tags.genre},     {"year", &tags.year},          {"track", &tags.track},
          {"comment", &tags.comment}, {"copyright", &tags.copyright}};
      std::string* target = nullptr;
      if (value(&v)) {
        for (const auto& [name, field] : names) {
          // Compares the start of the text including the '=', so "titles=x" doesn't match title.
          // The tag's text begins after the first '=', and "title=a=b" therefore stores "a=b".
          if (v.rfind(std::string(name) + "=", 0) == 0) target = field;
        }
      }
      // Null both when the value is missing and when no name matched, so one message covers the
      // two cases.
      if (!target) {
        return UsageError(
            "--tag needs NAME=TEXT, NAME one of title, artist, album, genre, year, track, "
            "comment, copyright");
      }
      *target = v.substr(v.find('=') + 1);
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("job: unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  static const struct {
    const char* name;
    uint16_t kind;
  } kKinds[] = {{"mp3", OUTPUT_KIND_MP3}, {"wav", OUTPUT_KIND_WAV},   {"wma", OUTPUT_KIND_WMA},
                {"ra", OUTPUT_KIND_RA},   {"dac", OUTPUT_KIND_DAC},   {"flac", OUTPUT_KIND_FLAC},
                {"ogg", OUTPUT_KIND_OGG}, {"opus", OUTPUT_KIND_OPUS}, {"m4a", OUTPUT_KIND_M4A}};
  for (const auto& k : kKinds) {
    if (kind == k.name) job.outputKind = k.kind;
  }
  // Reached with 0 when --kind is absent as well as when its text is not in the table.
  if (!job.outputKind) {
    return UsageError("--kind is one of wav, mp3, ra, wma, dac, flac, ogg, opus, m4a");
  }
  if (rate < 0 || channels < 0 || bits < 0)
    return UsageError("job needs --rate, --channels and --bits");
  // Only FLAC takes 0 for the source's own rate and channels.
  if ((rate == 0 || channels == 0) && job.outputKind != OUTPUT_KIND_FLAC) {
    return UsageError("--rate and --channels are 0 only for flac");
  }
  if (files.size() != 2) return UsageError("job needs INPUT and OUTPUT");
  job.sampleRate = static_cast<int32_t>(rate);
  job.channels = static_cast<uint16_t>(channels);
  job.bitsPerSample = static_cast<uint16_t>(bits);
  if (rate_code >= 0) job.rateCode = static_cast<uint32_t>(rate_code);
  std::string input = platform::AbsolutePath(files[0]), output = platform::AbsolutePath(files[1]);
  // A length equal to the field's size is refused too, since one byte must remain for the
  // terminating zero.
  if (input.size() >= sizeof job.inputPath || output.size() >= sizeof job.outputPath) {
    std::fprintf(stderr, "pellmill-cli: a path is longer than the %zu bytes a job can hold\n",
                 sizeof job.inputPath - 1);
    return kExitFailed;
  }
  if (extra.size() >= sizeof job.extra) {
    std::fprintf(stderr, "pellmill-cli: --extra is longer than %zu bytes\n", sizeof job.extra - 1);
    return kExitFailed;
  }
  std::string tag_error;
  if (!core::FillJobTags(tags, &job.tags, &tag_error)) {
    std::fprintf(stderr, "pellmill-cli: %s\n", tag_error.c_str());
    return kExitFailed;
  }
  std::memcpy(job.inputPath, input.c_str(), input.size());
  std::memcpy(job.outputPath, output.c_str(), output.size());
  for (size_t i = 0; i < extra.size(); ++i) {
    // The fields of the text are separated by '|' on the command line.
    job.extra[i] = extra[i] == '|' ? CONVERT_JOB_EXTRA_SEPARATOR : extra[i];
  }

  // Progress of our own server comes to an endpoint of our own.
  const bool tty = isatty(STDERR_FILENO);
  std::atomic<int> last_percent{-1};
  // Both start at -1, so a first report of 0 percent counts as a change and is shown.
  std::atomic<int> last_tenth{-1};
  platform::EndpointListener listener;
  // The process number keeps the endpoints of several instances running side by side apart.
  std::string endpoint = "pellmill-cli-" + std::to_string(getpid());
  std::string error;
  bool listening = listener.Start(
      endpoint,
      [&](uint32_t kind, uint32_t value, const std::string& data) {
        // Progress is matched by the absolute input path, the same text that was copied into the
        // job.
        if (kind != platform::kMessageProgress || data != input) return;
        int percent = static_cast<int>(value);
        // The exchange stores the new percentage and returns the old one in a single step, so
        // repeated reports print nothing.
        if (percent == last_percent.exchange(percent)) return;
        if (tty) {
          std::fprintf(stderr, "\r%3d%%  %s", percent, input.c_str());
        } else if (percent / 10 != last_tenth.exchange(percent / 10)) {
          // Without a terminal, a line appears only when the tens digit changes: 0 prints, 1 to 9
          // stay silent, 10 prints again.
          std::fprintf(stderr, "%d%%  %s\n", percent, input.c_str());
        }
      },
      &error);
  // A listener that failed to start isn't fatal: no endpoint is passed on, and the conversion runs
  // without a progress display.
  HiveConConfigure(nullptr, listening ? endpoint.c_str() : nullptr);

  HiveConObj* obj = nullptr;
  if (!CreateHiveConObj(&obj)) {
    std::fprintf(stderr, "pellmill-cli: %s\n", HiveConLastError());
    return kExitFailed;
  }
  int code = kExitOk;
  std::string reason, note;
  // The first failing step ends the chain. Init and Run signal failure with a negative result,
  // SetJob with any result other than 0. Reason and note are copied into strings here because the
  // object they are asked from is deleted below.
  if (obj->vtbl->Init(obj) < 0) {
    reason = HiveConLastReason(obj);
    code = kExitFailed;
  } else if (obj->vtbl->SetJob(obj, &job) != 0) {
    reason = HiveConLastReason(obj);
    code = kExitFailed;
  } else if (obj->vtbl->Run(obj) < 0) {
    reason = HiveConLastReason(obj);
    code = kExitFailed;
  } else {
    note = HiveConLastNote(obj);
  }
  obj->vtbl->Cleanup(obj);
  DeleteHiveConObj(obj);
  listener.Stop();
  // The terminal display redraws one line without ending it, so a newline is due only if some
  // percentage was drawn.
  if (tty && last_percent.load() >= 0) std::fprintf(stderr, "\n");
  if (code != kExitOk) {
    std::fprintf(stderr, "pellmill-cli: conversion failed: %s\n", reason.c_str());
  } else {
    std::fprintf(stderr, "converted %s -> %s%s%s%s\n", input.c_str(), output.c_str(),
                 note.empty() ? "" : " (", note.c_str(), note.empty() ? "" : ")");
  }
  return code;
}

}  // namespace pellmill::cli
