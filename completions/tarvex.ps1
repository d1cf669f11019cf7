# PowerShell completion for tarvex. Load it from your profile:
#   . C:\path\to\tarvex.ps1
# Position 1: the commands and their aliases (or the global options). After a
# command: its options when the word begins with a dash, else file and folder
# names. After "--" only file and folder names.

Register-ArgumentCompleter -Native -CommandName 'tarvex', 'tarvex.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = [ordered]@{
        'list'      = 'list files'
        'ls'        = 'list files'
        'move'      = 'move (rename) files'
        'mv'        = 'move (rename) files'
        'copy'      = 'copy files'
        'cp'        = 'copy files'
        'install'   = 'install Windows context-menu shortcuts'
        'in'        = 'install Windows context-menu shortcuts'
        'uninstall' = 'uninstall Windows context-menu shortcuts'
        'un'        = 'uninstall Windows context-menu shortcuts'
    }
    $globalOptions = [ordered]@{
        '--help'    = 'show help'
        '-h'        = 'show help'
        '--version' = 'print version'
        '-v'        = 'print version'
    }
    $processingOptions = [ordered]@{
        '--recursive' = 'recursively process sub-directories'
        '-r'          = 'recursively process sub-directories'
        '--template'  = 'filename template'
        '-t'          = 'filename template'
        '--json'      = 'format output as JSON'
        '-j'          = 'format output as JSON'
        '--help'      = 'show help'
        '-h'          = 'show help'
    }
    $helpOnly = [ordered]@{
        '--help' = 'show help'
        '-h'     = 'show help'
    }

    function Complete-Words($table, $kind) {
        foreach ($key in $table.Keys) {
            if ($key -like "$wordToComplete*") {
                [System.Management.Automation.CompletionResult]::new($key, $key, $kind, $table[$key])
            }
        }
    }
    function Complete-Paths {
        [System.Management.Automation.CompletionCompleters]::CompleteFilename($wordToComplete)
    }

    # The words before the one being completed.
    $words = @()
    foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {
        if ($element.Extent.EndOffset -lt $cursorPosition -or
            ($element.Extent.EndOffset -eq $cursorPosition -and $wordToComplete -eq '')) {
            $words += $element.Extent.Text
        }
    }

    $command = $null
    $commandAt = -1
    $dashdash = $false
    for ($i = 0; $i -lt $words.Count; $i++) {
        if ($null -eq $command) {
            if ($commands.Contains($words[$i])) {
                $command = $words[$i]
                $commandAt = $i
            }
        } elseif ($words[$i] -eq '--') {
            $dashdash = $true
            break
        }
    }

    if ($dashdash) {
        return Complete-Paths
    }
    if ($null -eq $command) {
        if ($wordToComplete.StartsWith('-')) {
            return Complete-Words $globalOptions 'ParameterName'
        }
        return Complete-Words $commands 'Command'
    }
    if ($command -in 'install', 'in', 'uninstall', 'un') {
        if ($wordToComplete.StartsWith('-')) {
            return Complete-Words $helpOnly 'ParameterName'
        }
        return
    }
    # The template after -t or --template is free text.
    if ($words.Count - 1 -gt $commandAt -and
        $words[-1] -in '-t', '--t', '-template', '--template') {
        return
    }
    if ($wordToComplete -match '^-([a-zA-Z-]|$)') {
        return Complete-Words $processingOptions 'ParameterName'
    }
    return Complete-Paths
}
