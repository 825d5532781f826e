<#
.SYNOPSIS
Reports, for a list of cafe PCs, the version of log_upload on each and what its run log says.

.DESCRIPTION
Reads each PC's tool folder over the administrative share (\\PC\C$\...), so it needs an account that is an
administrator on the PCs and file sharing open between them. It changes nothing and installs nothing.
One row per PC:
  PC, Reachable     the name, and whether its tool folder could be read
  Version, VersionW the file version of log_upload.exe and of log_uploadw.exe (empty: not there)
  LastRun           when logs.zip was last written, which is when the tool last ran
  RunLogDate        when the run log got its last line, which is when a run last failed
  LastRunFailed     True when the run log is newer than logs.zip: the last run failed
  LastLines         the last lines of log\upload_log.log, joined with " | "

.EXAMPLE
.\log_upload_status.ps1 -ComputerName PC01, PC02

.EXAMPLE
Get-Content pcs.txt | .\log_upload_status.ps1 -Folder 'D:\Cafe\Client' | Format-Table -AutoSize

.EXAMPLE
Get-Content pcs.txt | .\log_upload_status.ps1 | Export-Csv status.csv -NoTypeInformation -Encoding UTF8
#>
param(
  [Parameter(Mandatory = $true, ValueFromPipeline = $true)]
  [string[]] $ComputerName,
  # The tool's folder as seen on the PCs themselves.
  [string] $Folder = 'C:\Cafe\Client',
  # How many of the run log's last lines to show.
  [int] $Lines = 3
)

process {
  foreach ($pc in $ComputerName) {
    $pc = $pc.Trim()
    if ($pc -eq '' -or $pc.StartsWith('#')) { continue }

    # C:\Cafe\Client on the PC is \\PC\C$\Cafe\Client from here.
    $remote = '\\' + $pc + '\' + $Folder.Substring(0, 1) + '$' + $Folder.Substring(2)
    $row = [ordered]@{
      PC = $pc; Reachable = $false; Version = ''; VersionW = ''
      LastRun = $null; RunLogDate = $null; LastRunFailed = $null; LastLines = ''
    }

    if (Test-Path -LiteralPath $remote) {
      $row.Reachable = $true
      $exe = Join-Path $remote 'log_upload.exe'
      if (Test-Path -LiteralPath $exe) { $row.Version = (Get-Item -LiteralPath $exe).VersionInfo.FileVersion }
      $exe = Join-Path $remote 'log_uploadw.exe'
      if (Test-Path -LiteralPath $exe) { $row.VersionW = (Get-Item -LiteralPath $exe).VersionInfo.FileVersion }

      $archive = Join-Path $remote 'logs.zip'
      if (Test-Path -LiteralPath $archive) { $row.LastRun = (Get-Item -LiteralPath $archive).LastWriteTime }

      $runLog = Join-Path $remote 'log\upload_log.log'
      if (Test-Path -LiteralPath $runLog) {
        $row.RunLogDate = (Get-Item -LiteralPath $runLog).LastWriteTime
        $row.LastLines = (Get-Content -LiteralPath $runLog -Tail $Lines) -join ' | '
      }
      if ($row.LastRun -ne $null) {
        $row.LastRunFailed = ($row.RunLogDate -ne $null) -and ($row.RunLogDate -ge $row.LastRun)
      }
    }
    [pscustomobject]$row
  }
}
