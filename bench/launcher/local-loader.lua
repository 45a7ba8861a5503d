-- The local-loader launcher of the idle and memory measurements: the demo
-- game loader embedded in the bench's launcher.exe as "BENCHLOADER.DLL",
-- started with startLoader, so the first cycle goes from the loader stage
-- straight to the game stage.
_launcher.title = "Nimbo Bench"
_launcher.appName = "NimboBench"
_launcher.useCurrentPath = true
_launcher.width = 800
_launcher.height = 600
_launcher:startLoader("BENCHLOADER.DLL", "server=bench")
