// The state of print-server jobs, asked of the print server's JobManager (which reads it from
// CUPS): one line per job id given.
//   lumbra run examples/pages/printserver-jobs.js JOBID...
var states = { 1: "not finished", 3: "completed", 4: "aborted", 5: "canceled" };
var jobs = new ActiveXObject("Korvel.PrintServer.JobManager");
for (var i = 0; i < args.length; ++i) {
  var status = jobs.GetJobStatus(parseInt(args[i], 10));
  print("job " + args[i] + ": " + (states[status] || "status " + status));
}
